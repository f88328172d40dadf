/*
 * Runs ss or netstat as a child process and hands its output straight to the helper's caller.
 * trusted_program picks the first candidate path that passes its ownership and mode checks.
 * list_sockets then narrows the helper's capabilities and forks. The child, in exec_tool, replaces
 * standard input and error with /dev/null, raises the read capabilities as ambient ones and
 * executes the tool with fixed arguments and environment. The parent drops every capability and
 * reads a close-on-exec report pipe to learn whether exec failed. It then waits no longer than the
 * bound and turns the child's end into the helper's exit status.
 */
#include "helper/ListSockets.h"

#include "helper/Capabilities.h"
#include "helper/Refusal.h"
#include "system/OsError.h"
#include "system/PidFd.h"
#include "system/UniqueFd.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace velquor::helper {

namespace {

// The capability bits the tool may carry across exec; CAP_KILL is not among them.
constexpr std::uint32_t READ_CAPS = cap_bit(CAP_DAC_READ_SEARCH) | cap_bit(CAP_SYS_PTRACE);

// Pointers into `texts` with a closing null, as execve needs; `texts` must stay alive and
// unchanged while they are used. Built before fork so the child allocates nothing.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// In the child, between fork and exec: only async-signal-safe calls. Tells the parent
// the errno of a failed step through `report` and ends.
[[noreturn]] void exec_tool(const std::string& path, char* const* argv, char* const* envp,
                            pid_t parent, int report) {
    // Writes errno as a raw int, which the parent reads back with sizeof(int), then ends with 127.
    auto fail = [report](int err) {
        [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
        ::_exit(127);
    };
    // The tool ends with the helper, whoever kills it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail(errno);
    // A different parent means the helper died before the death signal was set; nobody would read
    // a report.
    if (::getppid() != parent)
        ::_exit(127);
    // Standard output is the caller's pipe and stays; nothing else of ours reaches the tool.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // dup2 returns the new descriptor on success, so any other value is failure; `null` itself
    // closes at exec through O_CLOEXEC.
    if (null < 0 || ::dup2(null, 0) != 0 || ::dup2(null, 2) != 2)
        fail(errno);
    // Only bits still in the permitted set are asked for as ambient.
    if (raise_ambient(READ_CAPS & current_capabilities().permitted) != 0)
        fail(errno);
    // With no_new_privs set, exec cannot grant more privilege through set-user-ID bits or file
    // capabilities.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        fail(errno);
    ::execve(path.c_str(), argv, envp);
    // execve returns only when it failed.
    fail(errno);
    ::_exit(127);
}

// Reaps child into `status` unless it outlives `bound`.
bool wait_bounded(pid_t child, std::chrono::milliseconds bound, int& status) {
    // A pidfd becomes readable once its process ends, so poll waits for the end with a timeout.
    const PidFd process(PidFd::system_open(child));
    if (process.get() >= 0) {
        pollfd pfd{process.get(), POLLIN, 0};
        int ready;
        while ((ready = ::poll(&pfd, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
        }
        // Zero means the bound passed; a poll error falls through to the blocking waitpid below.
        if (ready == 0)
            return false;
    } else {
        // No process handles on this kernel: look at it now and then.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            // WNOHANG gives 0 while the child runs and the child's pid once it is reaped.
            const pid_t r = ::waitpid(child, &status, WNOHANG);
            if (r == child)
                return true;
            // Any error other than EINTR counts as ended, and `status` is left as it was.
            if (r < 0 && errno != EINTR)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::poll(nullptr, 0, 20);
        }
    }
    // The process has ended, so this reaps it at once; EINTR is retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

// Candidates are tried in order. stat follows symbolic links, so what is checked is the final
// file: regular, owned by uid 0, not writable by group or others, and executable by its owner.
std::optional<std::string> trusted_program(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_mode & S_IXUSR) != 0)
            return path;
    }
    // No candidate passed.
    return std::nullopt;
}

int list_sockets(ListingTool tool, std::chrono::milliseconds bound) {
    const bool ss = tool == ListingTool::ss;
    const char* const name = ss ? "ss" : "netstat";
    const std::optional<std::string> path = trusted_program(ss ? SS_PATHS : NETSTAT_PATHS);
    // The message names the first and last candidate path.
    if (!path)
        return refuse(std::string("no ") + name + " owned by root at " +
                      (ss ? SS_PATHS : NETSTAT_PATHS).front() + " or " +
                      (ss ? SS_PATHS : NETSTAT_PATHS).back());

    // Only the two read capabilities, and only for the tool.
    if (const int err = keep_only({READ_CAPS, 0, READ_CAPS}))
        return refuse("cannot drop capabilities: " + errno_text(err));

    // ss: -H leaves out the heading, -tupan gives TCP and UDP, all states, numeric, with
    // processes; netstat -antp does the same for TCP.
    std::vector<std::string> args = ss ? std::vector<std::string>{"ss", "-H", "-tupan"}
                                       : std::vector<std::string>{"netstat", "-antp"};
    std::vector<std::string> env = TOOL_ENVIRONMENT;
    // argv and envp point into args and env, which live in this frame through fork and exec.
    const std::vector<char*> argv = pointers(args);
    const std::vector<char*> envp = pointers(env);

    // Close-on-exec report pipe: a successful exec closes the child's write end without writing,
    // and a failed step writes its errno first.
    int report_ends[2];
    if (::pipe2(report_ends, O_CLOEXEC) != 0)
        return refuse("cannot run " + *path + ": " + errno_text(errno));
    UniqueFd report_read(report_ends[0]);
    UniqueFd report_write(report_ends[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return refuse("cannot run " + *path + ": " + errno_text(errno));
    if (child == 0)
        exec_tool(*path, argv.data(), envp.data(), parent, report_write.get());
    // The parent must drop its own write end, or the read below would never see end of file.
    report_write.reset();
    // Waiting needs no capability at all.
    keep_only({});

    int err = 0;
    ssize_t n;
    while ((n = ::read(report_read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    // A report arrived: the child has ended or is ending with _exit, so it is reaped before
    // refusing.
    if (n > 0) {
        ::waitpid(child, nullptr, 0);
        return refuse("cannot run " + *path + ": " + errno_text(err));
    }

    int status = 0;
    // On timeout the child is killed and reaped, so no zombie is left behind.
    if (!wait_bounded(child, bound, status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The bound is shown in whole seconds, truncated: 1500 ms reads as "1 s".
        return refuse(std::string(name) + " did not end within " +
                      std::to_string(bound.count() / 1000) + " s and was stopped");
    }
    // A signal death maps as shells do: SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace velquor::helper
