#pragma once

#include "system/UniqueFd.h"

#include <string>

namespace velquor {

// An advisory lock (flock) on the data directory held for the life of the program, so
// that two copies never write the same temporary files. Takes nothing on disk.
class InstanceLock {
  public:
    explicit InstanceLock(const std::string& dir);

    // False when another process holds the lock; throws OsError when the directory
    // cannot be opened.
    bool try_lock();

  private:
    std::string dir_;
    UniqueFd fd_;
};

} // namespace velquor
