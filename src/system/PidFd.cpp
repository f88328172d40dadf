#include "system/PidFd.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace velquor {

int PidFd::system_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PidFd::send_signal(int sig) const {
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0) == 0 ? 0 : errno;
}

} // namespace velquor
