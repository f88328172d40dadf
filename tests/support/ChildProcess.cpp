#include "support/ChildProcess.h"

#include "system/OsError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velquor::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// In the child, first of all: die with the parent, also when it died before the request
// took hold (the child then has another parent).
void end_with_parent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(126);
}

pid_t fork_or_throw() {
    const pid_t pid = ::fork();
    if (pid < 0)
        throw OsError(errno);
    return pid;
}

// Milliseconds left until `deadline`, at least 0.
int left_ms(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

ChildProcess ChildProcess::spawn(const std::function<int()>& body) {
    const pid_t parent = ::getpid();
    const pid_t pid = fork_or_throw();
    if (pid == 0) {
        end_with_parent(parent);
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        // _exit: neither the test framework's exit handlers nor its buffered output may
        // run twice.
        ::_exit(code);
    }
    return ChildProcess(pid);
}

ChildProcess ChildProcess::spawn(const std::string& path, const std::vector<std::string>& argv,
                                 int stdout_fd) {
    // Everything the child needs is made before the fork: after it, only calls that are
    // safe in a child of a threaded program.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    // Closes on exec: once it reads empty, the program runs; else it carries exec's errno.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw OsError(err);
    }
    if (pid == 0) {
        end_with_parent(parent);
        if (stdout_fd >= 0 && ::dup2(stdout_fd, STDOUT_FILENO) < 0)
            ::_exit(127);
        ::execv(path.c_str(), args.data());
        const int err = errno;
        [[maybe_unused]] auto n = ::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    ChildProcess child(pid);
    int err = 0;
    ssize_t n = -1;
    const auto deadline = SteadyClock::now() + HANG;
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        n = ::read(fds[0], &err, sizeof err);
        if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(fds[0]);
    if (n != 0) {
        child.kill_and_reap();
        throw std::runtime_error("could not start " + path + ": " +
                                 (n > 0 ? errno_text(err) : std::string("no exec within 60 s")));
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
    other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0)
        kill_and_reap();
}

std::optional<int> ChildProcess::poll() {
    if (status_ || pid_ <= 0)
        return status_;
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid_, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == pid_)
        status_ = status;
    return status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds bound) {
    const auto deadline = SteadyClock::now() + bound;
    while (!poll() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return status_;
}

int ChildProcess::kill_and_reap() {
    if (poll())
        return *status_;
    // Not yet reaped, so the pid is still this child's.
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    status_ = status;
    return status;
}

std::string describe_status(const std::optional<int>& status) {
    if (!status)
        return "still running";
    if (WIFSIGNALED(*status))
        return std::string("terminated by SIG") + ::sigabbrev_np(WTERMSIG(*status));
    if (WIFEXITED(*status))
        return "exit " + std::to_string(WEXITSTATUS(*status));
    return "status " + std::to_string(*status);
}

namespace {

// What comes through the pipe until its end, within HANG; closes the pipe.
std::string read_to_end(int fd) {
    std::string out;
    const auto deadline = SteadyClock::now() + HANG;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            out += "\n(no end of output within 60 s)";
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return out;
}

} // namespace

std::string output_of(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    ChildProcess child = ChildProcess::spawn([&] {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("child failed: ") + e.what();
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n < 0 && errno != EINTR)
                return 1;
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return 0;
    });
    ::close(fds[1]);
    const std::string out = read_to_end(fds[0]);
    child.kill_and_reap();
    return out;
}

std::pair<ChildProcess, int> spawn_with_output(const std::string& path,
                                               const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    try {
        ChildProcess program = ChildProcess::spawn(path, argv, fds[1]);
        ::close(fds[1]);
        return {std::move(program), fds[0]};
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
}

std::string program_output(const std::string& path, const std::vector<std::string>& argv) {
    auto [program, out_fd] = spawn_with_output(path, argv);
    const std::string out = read_to_end(out_fd);
    const std::string status = describe_status(program.wait());
    if (status != "exit 0")
        throw std::runtime_error(path + " ended with " + status + ": " + out);
    return out;
}

} // namespace velquor::test
