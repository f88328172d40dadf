#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velquor::test {

// A child process forked from the test, running `body` and leaving with its result as
// exit code (an escaping exception gives 125). The child never returns into the test
// program. A child still running when the object goes is killed and reaped, and one whose
// parent dies is killed by the system, so no test leaves a process behind; only this
// child is ever signalled. The death signal follows the forking thread: fork from the
// test's main thread.
class ForkedChild {
  public:
    explicit ForkedChild(const std::function<int()>& body);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t pid() const { return pid_; }

    // The wait status once the child has ended, without waiting for it.
    std::optional<int> poll();
    // Sends SIGKILL unless it has already ended, then reaps it; gives the wait status.
    int kill_and_reap();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs `body` in a ForkedChild and gives the text it returned (or "child failed: why"),
// read to its end within a bound of 30 s; the child is reaped either way.
std::string output_of(const std::function<std::string()>& body);

// Inside a forked child only: a mount namespace of its own with a small tmpfs of `size`
// on `dir`, which nobody else sees and which goes with the child. Empty when mounted,
// else "skip: why".
std::string mount_private_tmpfs(const std::string& dir, const char* size);

// Fills the file system that holds path; false when it could not be filled.
bool fill_up(const std::string& path);

} // namespace velquor::test
