#include "enforcement/Enforcer.h"

#include "scanner/WhiteSpace.h"
#include "storage/OsError.h"

#include <boost/json/object.hpp>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace velquor {

namespace {

// Reads a /proc file up to the first `stop` byte; false with errno set on failure.
bool read_proc(const std::string& path, char stop, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[512];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        const auto at = chunk.find(stop);
        out.append(chunk.substr(0, at));
        if (n == 0 || at != std::string_view::npos || out.size() > 65536)
            break;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// netstat prints "<pid>/<program>" in a column of this many characters and cuts the rest.
constexpr std::size_t NETSTAT_PROGRAM_COLUMN = 19;

// What a netstat listing, as the scanner reads it, gives as the name of a process whose
// first argument is `argv0`: the base name of a full path, any other text as written,
// cut to what fits beside the pid, then its first word.
std::string_view netstat_name(pid_t pid, std::string_view argv0) {
    if (argv0.starts_with('/'))
        argv0 = argv0.substr(argv0.rfind('/') + 1);
    const std::size_t used = std::to_string(pid).size() + 1;
    argv0 = argv0.substr(0, used < NETSTAT_PROGRAM_COLUMN ? NETSTAT_PROGRAM_COLUMN - used : 0);
    // The scanner ends the program field at the first white space.
    for (std::size_t i = 0; i < argv0.size(); ++i)
        if (space_at(argv0, i) != 0)
            return argv0.substr(0, i);
    return argv0;
}

// The pid may have been reused since the listing: the process must still carry the
// name the tool showed. ss shows comm; netstat shows the first argument, shortened as
// netstat_name says; the base name of the first argument counts as well.
// `probe` gives 0 while the process exists, else errno.
template <class Probe>
std::optional<std::string> name_mismatch(pid_t pid, const std::string& name, Probe probe) {
    if (name.empty())
        return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    std::string comm;
    const bool have_comm = read_proc(dir + "comm", '\n', comm);
    const int comm_errno = errno;
    if (have_comm && comm == name)
        return std::nullopt;
    std::string argv0;
    if (read_proc(dir + "cmdline", '\0', argv0) &&
        (argv0.substr(argv0.rfind('/') + 1) == name || netstat_name(pid, argv0) == name))
        return std::nullopt;
    if (!have_comm) {
        if (const int gone = probe())
            return errno_text(gone);
        return "cannot read the process name: " + errno_text(comm_errno);
    }
    return "process is no longer " + name;
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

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
    FdCloser closer{fd};
    auto send = [fd](int sig) {
        return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0 ? 0 : errno;
    };
    if (auto mismatch = name_mismatch(pid, name, [&] { return send(0); }))
        return *mismatch;
    const int err = send(SIGTERM);
    return err == 0 ? std::string() : errno_text(err);
}

} // namespace

int Enforcer::system_pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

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
