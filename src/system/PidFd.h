#pragma once

#include "system/UniqueFd.h"

#include <sys/types.h>

namespace velquor {

// A handle on one process (pidfd). A signal sent through it reaches the process it was
// opened for or fails with ESRCH, never a later process that was given the same number.
class PidFd {
  public:
    // pidfd_open(pid, 0): a handle, or -1 with errno set (ENOSYS on kernels without
    // process handles).
    static int system_open(pid_t pid);

    // Takes over a handle from system_open or a stand-in for it.
    explicit PidFd(int fd) : fd_(fd) {}

    int get() const noexcept { return fd_.get(); }

    // 0 once sig is sent, else the errno.
    int send_signal(int sig) const;
    // 0 while the process exists, else the errno (ESRCH once it has ended).
    int probe() const { return send_signal(0); }

  private:
    UniqueFd fd_;
};

} // namespace velquor
