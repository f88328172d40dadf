#pragma once

#include "records/ConnectionRecord.h"
#include "storage/JSONStore.h"
#include "system/PidFd.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

namespace velquor {

// Sends SIGTERM to the owner of a blocked peer's connection while enforcement is on.
class Enforcer {
  public:
    explicit Enforcer(JSONStore& store) : store(store) {}

    // (done, message); called with state_lock held.
    std::pair<bool, std::string> maybe_enforce(const ConnectionRecord& rec);

    JSONStore& store;

    // PidFd::system_open: a handle, or -1 with errno set. Tests replace it to take the
    // path of kernels without process handles (ENOSYS) or to see that nothing was opened.
    std::function<int(pid_t)> pidfd_open_call = &PidFd::system_open;
};

} // namespace velquor
