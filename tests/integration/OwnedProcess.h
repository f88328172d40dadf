#pragma once

#include "support/ChildProcess.h"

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
// becomes the process's name): a ChildProcess, with the sockets it reports.
class OwnedProcess {
  public:
    // Waits, within HANG, until the helper has opened its sockets.
    OwnedProcess(const std::string& path, const std::vector<std::string>& args);

    pid_t pid() const { return child_->pid(); }
    const std::vector<SocketEnds>& sockets() const { return sockets_; }

    // The wait status once the process has ended, waiting at most `bound`.
    std::optional<int> wait_end(std::chrono::milliseconds bound) { return child_->wait(bound); }
    bool running() { return !child_->poll(); }

  private:
    std::optional<ChildProcess> child_;
    std::vector<SocketEnds> sockets_;
};

} // namespace velquor::test
