#pragma once

#include "support/Hang.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquor::test {

// A child process of the test program, the one way tests start one. It ends with the test
// program at the latest, however that ends (a parent-death signal, checked after the
// fork), and its owner kills and reaps it; only this child is ever signalled, and never
// after it was reaped. The death signal follows the thread that forked: spawn from the
// test's main thread.
class ChildProcess {
  public:
    // Runs `body` in a forked child; what it returns is the exit code (125 for an escaping
    // exception). The child never returns into the test program, and its exit runs none of
    // the test framework's handlers.
    static ChildProcess spawn(const std::function<int()>& body);
    // Runs the program at `path` with `argv` (argv[0] as given: it may differ from the
    // path), with its standard output on `stdout_fd` unless that is -1. Returns once the
    // program runs; throws when it cannot be started.
    static ChildProcess spawn(const std::string& path, const std::vector<std::string>& argv,
                              int stdout_fd = -1);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The wait status once the child has ended, without waiting.
    std::optional<int> poll();
    // The wait status, waiting at most `bound` for the end; nothing when it still runs.
    std::optional<int> wait(std::chrono::milliseconds bound = HANG);
    // Sends SIGKILL unless the child has already ended, then reaps it; gives the status.
    int kill_and_reap();

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// "terminated by SIGTERM", "exit 2", "still running", ...
std::string describe_status(const std::optional<int>& status);

// Runs `body` in a ChildProcess and gives the text it returned (or "child failed: why"),
// read to its end within HANG; the child is reaped either way.
std::string output_of(const std::function<std::string()>& body);

// Runs the program at `path` with `argv`, its standard output on a new pipe; gives the
// child and the pipe's reading end, which the caller closes.
std::pair<ChildProcess, int> spawn_with_output(const std::string& path,
                                               const std::vector<std::string>& argv);

// Runs the program at `path` with `argv` and gives what it wrote to its standard output,
// read to its end within HANG; throws unless it exits with status 0.
std::string program_output(const std::string& path, const std::vector<std::string>& argv);

} // namespace velquor::test
