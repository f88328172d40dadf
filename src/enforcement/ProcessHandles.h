#pragma once

#include "system/PidFd.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <unordered_map>

namespace velquor {

// Handles on the processes that one scan listed, opened right after the listing tool
// exited: a signal sent through one reaches the process the tool listed, or nobody, even
// when that process has ended since and its number been given to another.
class ProcessHandles {
  public:
    struct Entry {
        std::optional<PidFd> process; // absent when it could not be opened
        int error = 0;                // why not: the errno of the open
    };

    // Opens one handle for pid unless one was asked for already.
    void open(pid_t pid, const std::function<int(pid_t)>& open_call);
    // The entry for pid, or nothing when no handle was asked for.
    const Entry* find(pid_t pid) const;
    std::size_t size() const { return entries_.size(); }

  private:
    std::unordered_map<pid_t, Entry> entries_;
};

} // namespace velquor
