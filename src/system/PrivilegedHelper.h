#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velquor {

// The program's side of the privileged helper, which lets members of its group see who
// owns other accounts' connections and end a process that holds an I2P-related
// connection to a given peer. The installed path is fixed when the program is built and
// never taken from the environment; tests construct one with a helper of the build tree.
class PrivilegedHelper {
  public:
    static const char* const INSTALLED_PATH;

    explicit PrivilegedHelper(std::string path = INSTALLED_PATH) : path(std::move(path)) {}

    // Whether to go through the helper now: the program is not root (root sees and
    // signals everything itself) and this user may run the helper. Asked afresh each time,
    // so that a helper installed or a group granted later is taken up.
    bool usable() const;

    // The output of the listing tool ("ss" or "netstat") that the helper ran, whatever
    // its exit status; nothing when the helper could not be run or did not end in time.
    std::optional<std::string> list(std::string_view tool, std::chrono::milliseconds timeout) const;

    // Asks the helper to send SIGTERM to pid, handing it `pidfd` (a handle on that pid) as
    // its standard input. Empty once the signal was sent, else why not.
    std::string terminate(pid_t pid, int pidfd, std::string_view name, std::string_view peer_ip,
                          std::chrono::milliseconds timeout) const;

    std::string path;
    // Root needs no helper; tests set this to take either road whoever runs them.
    std::function<bool()> running_as_root = &effective_root;

    static bool effective_root();
};

} // namespace velquor
