/*
 * One entry per pid: the handle its first open gave, or that open's errno, for find to return
 * later.
 */
#include "enforcement/ProcessHandles.h"

#include <cerrno>

namespace velquor {

void ProcessHandles::open(pid_t pid, const std::function<int(pid_t)>& open_call) {
    auto [at, added] = entries_.try_emplace(pid);
    // A repeated pid keeps its first outcome, and no second handle is opened.
    if (!added)
        return;
    const int fd = open_call(pid);
    if (fd >= 0)
        at->second.process.emplace(fd);
    else
        at->second.error = errno;
}

const ProcessHandles::Entry* ProcessHandles::find(pid_t pid) const {
    const auto at = entries_.find(pid);
    return at == entries_.end() ? nullptr : &at->second;
}

} // namespace velquor
