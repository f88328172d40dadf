#include "ForkedChild.h"

#include "storage/OsError.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velquor::test {

ForkedChild::ForkedChild(const std::function<int()>& body) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw OsError(errno);
    if (pid_ == 0) {
        // Ends with the test program, however that ends; a parent gone before the request
        // took hold leaves the child to init, which the second test catches.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(126);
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
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    status_ = status;
    return status;
}

} // namespace velquor::test
