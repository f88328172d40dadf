#include "enforcement/Enforcer.h"

#include "system/OsError.h"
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

// Zero and negative ids would reach process groups or every process.
std::optional<std::string> refused_pid(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return "process id out of range";
    if (pid == 1)
        return "refusing to signal init";
    if (pid == ::getpid())
        return "refusing to signal this program";
    return std::nullopt;
}

} // namespace

bool Enforcer::may_signal(const ConnectionRecord& rec) const {
    return rec.pid && !refused_pid(*rec.pid) &&
           config_flag(store.config, "kill_blocked_connections", false) &&
           store.get_action_for_peer(peer_ip_of(rec)) == "block";
}

std::pair<bool, std::string> Enforcer::maybe_enforce(const ConnectionRecord& rec,
                                                     const ProcessHandles& handles) {
    return _enforce(rec, [&](pid_t pid) { return handles.find(pid); });
}

std::pair<bool, std::string> Enforcer::maybe_enforce(const ConnectionRecord& rec) {
    ProcessHandles now;
    return _enforce(rec, [&](pid_t pid) {
        now.open(pid, pidfd_open_call);
        return now.find(pid);
    });
}

std::pair<bool, std::string> Enforcer::_enforce(const ConnectionRecord& rec,
                                                const HandleOf& handle_of) {
    const std::string ip = peer_ip_of(rec);
    if (store.get_action_for_peer(ip) != "block")
        return {false, ""};
    if (!config_flag(store.config, "kill_blocked_connections", false))
        return {false, "block policy logged only"};
    if (!rec.pid)
        return {false, "no pid available to terminate"};

    const std::int64_t pid = *rec.pid;
    const std::string failed = "failed to terminate pid " + std::to_string(pid) + ": ";
    if (auto refused = refused_pid(pid))
        return {false, failed + *refused};

    const std::string name = rec.process_name.value_or("");
    const std::string error =
        _send_sigterm(static_cast<pid_t>(pid), name, ip, handle_of(static_cast<pid_t>(pid)));
    if (!error.empty())
        return {false, failed + error};
    return {true, "terminated pid " + std::to_string(pid) + " (" +
                      (name.empty() ? std::string("unknown") : name) + ")"};
}

// Empty on success, else the failure text.
std::string Enforcer::_send_sigterm(pid_t pid, const std::string& name, const std::string& ip,
                                    const ProcessHandles::Entry* handle) const {
    // The peer was blocked, or enforcement switched on, after this scan's listing: the
    // next scan holds a handle on the owner.
    if (!handle)
        return "no process handle from this scan's listing";
    if (!handle->process) {
        if (handle->error != ENOSYS)
            return errno_text(handle->error);
        // No process handles on this kernel: check and signal by number.
        auto probe = [pid] { return ::kill(pid, 0) == 0 ? 0 : errno; };
        if (auto mismatch = name_mismatch(pid, name, probe))
            return *mismatch;
        return ::kill(pid, SIGTERM) == 0 ? std::string() : errno_text(errno);
    }
    const PidFd& process = *handle->process;
    // Another account's process: the helper makes its own checks and signals through the
    // same handle.
    if (helper && process.probe() == EPERM && helper->usable())
        return helper->terminate(pid, process.get(), name, ip, helper_timeout);
    if (auto mismatch = name_mismatch(pid, name, [&] { return process.probe(); }))
        return *mismatch;
    const int err = process.send_signal(SIGTERM);
    return err == 0 ? std::string() : errno_text(err);
}

} // namespace velquor
