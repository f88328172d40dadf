#pragma once

#include "enforcement/ProcessHandles.h"
#include "records/ConnectionRecord.h"
#include "storage/JSONStore.h"
#include "system/PidFd.h"
#include "system/PrivilegedHelper.h"
#include "system/ToolRunner.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace velquor {

// Sends SIGTERM to the owner of a blocked peer's connection while enforcement is on.
class Enforcer {
  public:
    explicit Enforcer(JSONStore& store) : store(store) {}

    // (done, message); called with state_lock held. Signals through the handle that
    // `handles` took for the record's pid right after the listing.
    std::pair<bool, std::string> maybe_enforce(const ConnectionRecord& rec,
                                               const ProcessHandles& handles);
    // The same with a handle opened now, for a record that no scan cycle holds handles for.
    std::pair<bool, std::string> maybe_enforce(const ConnectionRecord& rec);

    // Whether maybe_enforce may signal the owner of rec as the store stands now, and so
    // needs a handle on it: a blocked peer, enforcement on, a pid it would signal. Called
    // with state_lock held.
    bool may_signal(const ConnectionRecord& rec) const;

    JSONStore& store;

    // PidFd::system_open: a handle, or -1 with errno set. Tests replace it to take the
    // path of kernels without process handles (ENOSYS) or to see that nothing was opened.
    std::function<int(pid_t)> pidfd_open_call = &PidFd::system_open;

    // Another account's process is signalled through the helper where it is usable.
    const PrivilegedHelper* helper = nullptr;
    std::chrono::milliseconds helper_timeout = TOOL_TIMEOUT;

  private:
    using HandleOf = std::function<const ProcessHandles::Entry*(pid_t)>;
    std::pair<bool, std::string> _enforce(const ConnectionRecord& rec, const HandleOf& handle_of);
    std::string _send_sigterm(pid_t pid, const std::string& name, const std::string& ip,
                              const ProcessHandles::Entry* handle) const;
};

} // namespace velquor
