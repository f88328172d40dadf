#include "enforcement/Enforcer.h"

#include "system/OsError.h"
#include "system/PidFd.h"
#include "system/ProcessIdentity.h"

#include <boost/json/object.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <limits>
#include <optional>
#include <unistd.h>

namespace velquor {

namespace {

// The pid may have been reused since the listing: the process must still carry the
// name the tool showed (check_listed_name). `probe` gives 0 while the process exists,
// else errno.
template <class Probe>
std::optional<std::string> name_mismatch(pid_t pid, const std::string& name, Probe probe) {
    if (name.empty())
        return std::nullopt;
    const ListedNameCheck check = check_listed_name(pid, name);
    if (check.belongs)
        return std::nullopt;
    if (check.comm_error != 0) {
        if (const int gone = probe())
            return errno_text(gone);
        return "cannot read the process name: " + errno_text(check.comm_error);
    }
    return "process is no longer " + name;
}

// Empty on success, else the failure text.
std::string send_sigterm(pid_t pid, const std::string& name,
                         const std::function<int(pid_t)>& pidfd_open_call) {
    const int fd = pidfd_open_call(pid);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOSYS)
            return errno_text(err);
        // No process handles on this kernel: check and signal by number.
        auto probe = [pid] { return ::kill(pid, 0) == 0 ? 0 : errno; };
        if (auto mismatch = name_mismatch(pid, name, probe))
            return *mismatch;
        return ::kill(pid, SIGTERM) == 0 ? std::string() : errno_text(errno);
    }
    const PidFd process(fd);
    if (auto mismatch = name_mismatch(pid, name, [&] { return process.probe(); }))
        return *mismatch;
    const int err = process.send_signal(SIGTERM);
    return err == 0 ? std::string() : errno_text(err);
}

} // namespace

std::pair<bool, std::string> Enforcer::maybe_enforce(const ConnectionRecord& rec) {
    const std::string ip = peer_ip_of(rec);
    if (store.get_action_for_peer(ip) != "block")
        return {false, ""};
    if (!config_flag(store.config, "kill_blocked_connections", false))
        return {false, "block policy logged only"};
    if (!rec.pid)
        return {false, "no pid available to terminate"};

    const std::int64_t pid = *rec.pid;
    const std::string failed = "failed to terminate pid " + std::to_string(pid) + ": ";
    // Zero and negative ids would reach process groups or every process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return {false, failed + "process id out of range"};
    if (pid == 1)
        return {false, failed + "refusing to signal init"};
    if (pid == ::getpid())
        return {false, failed + "refusing to signal this program"};

    const std::string name = rec.process_name.value_or("");
    const std::string error = send_sigterm(static_cast<pid_t>(pid), name, pidfd_open_call);
    if (!error.empty())
        return {false, failed + error};
    return {true, "terminated pid " + std::to_string(pid) + " (" +
                      (name.empty() ? std::string("unknown") : name) + ")"};
}

} // namespace velquor
