/*
 * Runs an external tool through posix_spawnp and collects its output under one deadline.
 * run_tool_with makes pipes kept above descriptor 2, sets file actions and signal attributes, and
 * spawns. It then closes its own write ends so that end of file arrives once the tool closes its
 * output. A poll loop reads stdout and stderr until both end, and the exit status is then polled
 * with a growing pause. Every return after the spawn passes through Child's destructor, which
 * kills and reaps a child not yet reaped.
 */
#include "system/ToolRunner.h"

#include "system/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velquor {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the pipe ends clear of 0, 1 and 2, which the child's file actions rewrite.
int above_stdio(int fd) {
    if (fd > 2)
        return fd;
    // For example, a write end at 0 would be replaced by the /dev/null opened onto 0 before being
    // copied onto 1; if the move fails, -1 comes back with the original closed, and the caller
    // treats that as a failed pipe.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// Reaps the child however the run ends; a child still running by then is killed first.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        // pid_ is -1 once try_reap has seen the child end, so only a child still running gets
        // SIGKILL.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait_blocking();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the child has exited and been reaped; its wait status in `status`.
    bool try_reap(int& status) {
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == 0)
                return false;
            if (r < 0 && errno == EINTR)
                continue;
            pid_ = -1; // reaped, or ECHILD: not ours to wait for any more
            return true;
        }
    }

  private:
    void wait_blocking() {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_;
};

// Rounded up so that 0.2 ms left waits 1 ms rather than 0, which poll would report as a timeout;
// capped at 2^30 to fit poll's int.
int ms_until(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

} // namespace

std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout) {
    std::optional<ToolResult> result = run_tool_with(argv, timeout, {});
    if (!result)
        return std::nullopt;
    return std::move(result->out);
}

std::optional<ToolResult> run_tool_with(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout,
                                        const ToolOptions& options) {
    if (argv.empty())
        return std::nullopt;
    const Clock::time_point deadline = Clock::now() + timeout;

    // [0] standard output, [1] standard error when kept.
    UniqueFd read_ends[2];
    UniqueFd write_ends[2];
    // Without keep_stderr only one pipe is made; read_ends[1] stays empty and the poll loop skips
    // it.
    for (int i = 0; i < (options.keep_stderr ? 2 : 1); ++i) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return std::nullopt;
        read_ends[i].reset(above_stdio(ends[0]));
        write_ends[i].reset(above_stdio(ends[1]));
        if (read_ends[i].get() < 0 || write_ends[i].get() < 0)
            return std::nullopt;
    }

    SpawnSetup setup;
    auto* fa = &setup.actions;
    const bool stdin_given = options.stdin_fd >= 0;
    // The actions run in this order in the child: stdin, stdout, stderr, then every descriptor
    // from 3 up is closed.
    if ((stdin_given ? ::posix_spawn_file_actions_adddup2(fa, options.stdin_fd, 0)
                     : ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0)) != 0 ||
        ::posix_spawn_file_actions_adddup2(fa, write_ends[0].get(), 1) != 0 ||
        (options.keep_stderr
             ? ::posix_spawn_file_actions_adddup2(fa, write_ends[1].get(), 2)
             : ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0)) != 0 ||
        ::posix_spawn_file_actions_addclosefrom_np(fa, 3) != 0)
        return std::nullopt;
    // The tool starts with no signal blocked and SIGPIPE at its default, whatever the
    // calling thread had.
    sigset_t none;
    sigset_t pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (::posix_spawnattr_setsigmask(&setup.attr, &none) != 0 ||
        ::posix_spawnattr_setsigdefault(&setup.attr, &pipe_only) != 0 ||
        ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) !=
            0)
        return std::nullopt;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], fa, &setup.attr, args.data(), environ) != 0)
        return std::nullopt;
    Child child(pid);
    // While the parent still holds the write ends, reads would never see end of file.
    write_ends[0].reset();
    write_ends[1].reset();

    ToolResult result;
    std::string* into[2] = {&result.out, &result.err};
    char buf[65536];
    for (;;) {
        pollfd pfds[2];
        std::string* targets[2];
        nfds_t count = 0;
        // Only outputs not yet at end of file are polled; targets maps each poll slot back to its
        // string.
        for (int i = 0; i < 2; ++i) {
            if (read_ends[i].get() >= 0) {
                pfds[count] = {read_ends[i].get(), POLLIN, 0};
                targets[count++] = into[i];
            }
        }
        if (count == 0)
            break;
        const int ready = ::poll(pfds, count, ms_until(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (ready == 0)
            return std::nullopt; // deadline: the child is killed and reaped on the way out
        for (nfds_t k = 0; k < count; ++k) {
            if (pfds[k].revents == 0)
                continue;
            // revents also covers POLLHUP and POLLERR; the read then returns 0 or an error, which
            // settles the case.
            const ssize_t n = ::read(pfds[k].fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return std::nullopt;
            }
            if (n == 0) {
                // pfds holds only the number, so the owning UniqueFd is found by comparing it with
                // read_ends[0].
                UniqueFd& done = pfds[k].fd == read_ends[0].get() ? read_ends[0] : read_ends[1];
                done.reset();
                continue;
            }
            targets[k]->append(buf, static_cast<std::size_t>(n));
        }
    }

    // The tool has closed its output; it usually exits at once, but must not outlast the
    // deadline either.
    int pause_ms = 1;
    // Pauses of 1, 2, 4 and so on up to 50 ms catch a tool that exits at once within a millisecond
    // or two, without spinning.
    while (!child.try_reap(result.status)) {
        const int left = ms_until(deadline);
        if (left == 0)
            return std::nullopt;
        ::poll(nullptr, 0, std::min(pause_ms, left));
        pause_ms = std::min(pause_ms * 2, 50);
    }
    return result;
}

} // namespace velquor
