#include "storage/UnreadableKeeper.h"

#include "records/Timestamp.h"
#include "storage/OsError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace velquor {

void UnreadableKeeper::note(const std::string& path, const std::string& reason) {
    pending_.push_back({path, path + ".unreadable-" + local_time_text("%Y%m%dT%H%M%S"), reason});
}

void UnreadableKeeper::keep_before_replace(const std::string& path) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return p.path == path; });
    if (it == pending_.end())
        return;
    std::string backup = it->backup;
    // Never over an earlier backup: a second one in the same second gets a number.
    for (int n = 1;; ++n) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0)
            break;
        const int err = errno;
        if (err == ENOENT)
            break; // gone meanwhile: nothing left to keep
        if (err != EEXIST || n > 1000)
            throw OsError(err, path, backup);
        backup = it->backup + "-" + std::to_string(n);
    }
    pending_.erase(it);
}

} // namespace velquor
