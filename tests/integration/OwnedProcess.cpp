#include "OwnedProcess.h"

#include "system/OsError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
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
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0)
            return false;
        char buf[1024];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

OwnedProcess::OwnedProcess(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw OsError(err);
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(126);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string report;
    const bool ready = read_report(fds[0], report, std::chrono::seconds(30));
    ::close(fds[0]);
    if (!ready) {
        kill_and_reap();
        throw std::runtime_error("socket helper " + path + " did not get ready (" +
                                 describe_status(status_) + "): " + report);
    }
    std::istringstream lines(report);
    SocketEnds s;
    while (lines >> s.local_ip && s.local_ip != "ready" &&
           lines >> s.local_port >> s.remote_ip >> s.remote_port)
        sockets_.push_back(s);
}

OwnedProcess::~OwnedProcess() {
    kill_and_reap();
}

std::optional<int> OwnedProcess::wait_end(std::chrono::milliseconds bound) {
    const auto deadline = SteadyClock::now() + bound;
    while (!status_) {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            status_ = status;
            break;
        }
        if (got < 0 && errno != EINTR)
            throw OsError(errno);
        if (SteadyClock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void OwnedProcess::kill_and_reap() {
    if (pid_ <= 0 || status_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    status_ = status;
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

} // namespace velquor::test
