#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velquor::test {

// One socket of a helper process, as getsockname and getpeername give it.
struct SocketEnds {
    std::string local_ip;
    std::int64_t local_port = 0;
    std::string remote_ip; // "-" when unconnected
    std::int64_t remote_port = 0;
};

// The socket helper started by the test under a path of its choice (a link whose name
// becomes the process's name). Killed and reaped when the object goes, however the
// test ends; the helper also dies with the test process. Only this child is signalled,
// and never after it has been reaped.
class OwnedProcess {
  public:
    // Waits, with a wide bound, until the helper has opened its sockets.
    OwnedProcess(const std::string& path, const std::vector<std::string>& args);
    ~OwnedProcess();
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::vector<SocketEnds>& sockets() const { return sockets_; }

    // The wait status once the process has ended, waiting at most `bound`.
    std::optional<int> wait_end(std::chrono::milliseconds bound);
    bool running() { return !wait_end(std::chrono::milliseconds(0)); }

  private:
    void kill_and_reap();

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::vector<SocketEnds> sockets_;
};

// "terminated by SIGTERM", "exit 2", "still running", ...
std::string describe_status(const std::optional<int>& status);

} // namespace velquor::test
