#include "helper/TerminateProcess.h"

#include "helper/Capabilities.h"
#include "helper/Refusal.h"
#include "helper/SocketCheck.h"
#include "system/OsError.h"
#include "system/PidFd.h"
#include "system/ProcessIdentity.h"
#include "system/ReadAll.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

namespace velquor::helper {

namespace {

constexpr std::uint32_t READ_CAPS = cap_bit(CAP_DAC_READ_SEARCH) | cap_bit(CAP_SYS_PTRACE);
constexpr std::uint32_t KILL_CAP = cap_bit(CAP_KILL);

// The pid of the process that descriptor fd is a handle on ("Pid:" of its fdinfo: -1 once
// it has ended); nothing when fd is no process handle.
std::optional<long> handle_pid(int fd) {
    std::string info;
    if (!read_regular_file("/proc/self/fdinfo/" + std::to_string(fd), info))
        return std::nullopt;
    constexpr std::string_view KEY = "\nPid:\t";
    const std::size_t at = ("\n" + info).find(KEY);
    if (at == std::string::npos)
        return std::nullopt;
    const std::string_view rest = std::string_view(info).substr(at + KEY.size() - 1);
    long value = 0;
    bool negative = false;
    std::size_t i = 0;
    if (i < rest.size() && rest[i] == '-') {
        negative = true;
        ++i;
    }
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (rest[i] - '0');
    return negative ? -value : value;
}

} // namespace

int terminate_process(const TerminateRequest& request, const std::string& proc) {
    const pid_t pid = request.pid;
    const std::string who = "process " + std::to_string(pid);
    if (pid == 1 || pid == ::getpid())
        return refuse("refusing to signal " + who);
    // Reading another account's descriptors needs the two read capabilities; the signal
    // waits for the end.
    if (const int err = keep_only({READ_CAPS | KILL_CAP, READ_CAPS, 0}))
        return refuse("cannot drop capabilities: " + errno_text(err));

    // The caller's handle, taken right after its listing, fixes the identity checked here.
    std::optional<PidFd> process;
    if (const std::optional<long> handed = handle_pid(0)) {
        if (*handed <= 0)
            return refuse(who + " has ended");
        if (*handed != pid)
            return refuse("standard input is a handle on process " + std::to_string(*handed) +
                          ", not on " + std::to_string(pid));
        process.emplace(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    } else {
        process.emplace(PidFd::system_open(pid));
    }
    if (process->get() < 0)
        return refuse("cannot open " + who + ": " + errno_text(errno));

    if (!request.name.empty() && !check_listed_name(pid, request.name).belongs)
        return refuse(who + " is not named " + request.name);
    const ProcText comm = read_comm(pid);
    if (!comm.text)
        return refuse("cannot read the name of " + who + ": " + errno_text(comm.error));
    if (std::string refusal =
            refuse_unless_kept_socket(proc, pid, *comm.text, request.peer, request.peer_text);
        !refusal.empty())
        return refuse(refusal);

    if (const int err = keep_only({KILL_CAP, KILL_CAP, 0}))
        return refuse("cannot drop capabilities: " + errno_text(err));
    // /proc/<pid> above was this process only while the handle's process still lives.
    if (const int err = process->probe(); err == ESRCH)
        return refuse(who + " ended during the checks");
    if (const int err = process->send_signal(SIGTERM))
        return refuse("cannot signal " + who + ": " + errno_text(err));
    return 0;
}

} // namespace velquor::helper
