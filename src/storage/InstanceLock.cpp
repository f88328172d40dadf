#include "storage/InstanceLock.h"

#include "storage/OsError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velquor {

InstanceLock::InstanceLock(const std::string& dir) : dir_(dir) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool InstanceLock::try_lock() {
    if (fd_ < 0) {
        // Read-only: locking must not create or change anything.
        fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            throw OsError(errno, dir_);
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    throw OsError(errno, dir_);
}

} // namespace velquor
