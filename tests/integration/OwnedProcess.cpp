/*
 * Starts the socket helper and blocks, within HANG, until its standard output says "ready". Each
 * line before it gives one socket as local address, local port, peer address and peer port, and
 * these become sockets(). A helper that ends or stays silent is killed and reaped, and the
 * constructor throws with its status and whatever it had printed.
 */
#include "OwnedProcess.h"

#include "system/OsError.h"

#include <cerrno>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace velquor::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads the helper's report up to "ready"; false at its end or after the bound.
bool read_report(int fd, std::string& out, std::chrono::milliseconds bound) {
    const auto deadline = SteadyClock::now() + bound;
    while (out.find("ready\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd pfd{fd, POLLIN, 0};
        // A spent bound or a poll timeout both count as not ready.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0)
            return false;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried within the same deadline.
        if (n < 0 && errno == EINTR)
            continue;
        // End of output before "ready" means the helper has ended or closed its output.
        if (n <= 0)
            return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

OwnedProcess::OwnedProcess(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto [child, out_fd] = spawn_with_output(path, argv);
    child_.emplace(std::move(child));
    std::string report;
    const bool ready = read_report(out_fd, report, HANG);
    ::close(out_fd);
    if (!ready) {
        // Reaping here leaves no child behind when the constructor throws, and the status explains
        // why in the message.
        const int status = child_->kill_and_reap();
        throw std::runtime_error("socket helper " + path + " did not get ready (" +
                                 describe_status(status) + "): " + report);
    }
    std::istringstream lines(report);
    SocketEnds s;
    // Parsing stops at the "ready" token; each socket line takes exactly four fields.
    while (lines >> s.local_ip && s.local_ip != "ready" &&
           lines >> s.local_port >> s.remote_ip >> s.remote_port)
        sockets_.push_back(s);
}

} // namespace velquor::test
