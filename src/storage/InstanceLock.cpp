/*
 * Takes an exclusive, non-blocking flock on the data directory through a read-only descriptor that
 * is opened at the first try_lock and kept in fd_ for later tries.
 */
#include "storage/InstanceLock.h"

#include "system/OsError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace velquor {

InstanceLock::InstanceLock(const std::string& dir) : dir_(dir) {}

bool InstanceLock::try_lock() {
    if (fd_.get() < 0) {
        // Read-only: locking must not create or change anything.
        fd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd_.get() < 0)
            throw OsError(errno, dir_);
    }
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
        return true;
    // EWOULDBLOCK means another descriptor holds the lock; any other failure is an error.
    if (errno == EWOULDBLOCK)
        return false;
    throw OsError(errno, dir_);
}

} // namespace velquor
