/*
 * Forks test children that run a body and leave only through _exit, and keeps each child's wait
 * status in status_ so that poll and kill_and_reap call waitpid no more once it is known.
 * output_of builds on this to carry a child's returned text back through a pipe, and the
 * destructor kills and reaps a child still running. The mount and fill helpers are meant for such
 * a child.
 */
#include "ForkedChild.h"

#include "system/OsError.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velquor::test {

ForkedChild::ForkedChild(const std::function<int()>& body) {
    // Taken before the fork so the child can tell afterwards whether its parent is still the one
    // that forked it.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw OsError(errno);
    if (pid_ == 0) {
        // Ends with the test program, however that ends; a parent gone before the request
        // took hold leaves the child to init, which the second test catches.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took hold would never send the death signal, so the
        // child leaves at once instead.
        if (::getppid() != parent)
            ::_exit(126);
        // Stays 125 when body throws, matching the documented exit code for an escaping exception.
        int code = 125;
        try {
            code = body();
        } catch (...) {
        }
        // _exit: neither the test framework's exit handlers nor its buffered output may
        // run twice.
        ::_exit(code);
    }
}

ForkedChild::~ForkedChild() {
    if (pid_ > 0)
        kill_and_reap();
}

std::optional<int> ForkedChild::poll() {
    if (status_)
        return status_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // got is 0 while the child still runs, which leaves status_ empty.
    if (got == pid_)
        status_ = status;
    return status_;
}

int ForkedChild::kill_and_reap() {
    if (poll())
        return *status_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got;
    // Retried on EINTR so that the child is always reaped before its status is stored.
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    status_ = status;
    return status;
}

std::string output_of(const std::function<std::string()>& body) {
    using Clock = std::chrono::steady_clock;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    ForkedChild child([&] {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("child failed: ") + e.what();
        }
        // A short write moves at forward by what was written; an EINTR failure adds 0 and writes
        // again.
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n < 0 && errno != EINTR)
                return 1;
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return 0;
    });
    ::close(fds[1]);
    std::string out;
    // One deadline for the whole read, so output that trickles in slowly still stops at 30 s.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The write end was closed here, so read gives 0 once the child has closed its own.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
            out += "\n(no end of output within 30 s)";
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    // After a timeout the child may still be running.
    child.kill_and_reap();
    return out;
}

std::string mount_private_tmpfs(const std::string& dir, const char* size) {
    if (::unshare(CLONE_NEWNS) != 0)
        return "skip: unshare: " + errno_text(errno);
    // Private first: a mount under a shared "/" would propagate to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: making / private: " + errno_text(errno);
    std::filesystem::create_directories(dir);
    const std::string options = std::string("size=") + size;
    if (::mount("velquor-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return "skip: mount tmpfs: " + errno_text(errno);
    return "";
}

bool fill_up(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string chunk(4096, 'f');
    // Writes until a write fails with anything but EINTR; only ENOSPC counts as full.
    int err = 0;
    while (err == 0)
        if (::write(fd, chunk.data(), chunk.size()) < 0 && errno != EINTR)
            err = errno;
    ::close(fd);
    return err == ENOSPC;
}

} // namespace velquor::test
