#include "storage/UnreadableKeeper.h"

#include "records/Timestamp.h"
#include "system/FileSystemCalls.h"
#include "system/OsError.h"
#include "system/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquor {

namespace {

// Gives the file at `from` the name `to` unless something already stands there: 0, or
// the errno (EEXIST when the name is taken).
int move_without_replacing(const char* from, const char* to) {
    const FileSystemCalls& fs = fs_calls();
    if (fs.rename_noreplace(from, to) == 0)
        return 0;
    int err = errno;
    // NFS clients and many FUSE file systems reject every rename flag.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    // A second name made by a link never replaces a file either; the copy is kept even
    // when the old name cannot be dropped, since the save replaces that name anyway.
    if (fs.link(from, to) == 0) {
        (void)fs.unlink(from);
        return 0;
    }
    err = errno;
    if (err == EEXIST || err == ENOENT)
        return err;
    // Without links as well (folders never have them): the name is first made ours, of
    // the same kind, since a rename replaces a file only by a file and a folder only by
    // an empty folder; then renamed over.
    struct stat st;
    if (::lstat(from, &st) != 0)
        return errno;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        if (::mkdir(to, 0700) != 0)
            return errno;
    } else {
        UniqueFd claim(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (claim.get() < 0)
            return errno;
    }
    if (fs.rename(from, to) == 0)
        return 0;
    err = errno;
    (void)(folder ? ::rmdir(to) : fs.unlink(to));
    return err;
}

// What the operator kept there may be theirs alone, whatever mode it had: a folder stays
// enterable by its owner. Never through a symbolic link; a file system without modes
// refuses, and the copy is kept all the same.
void make_private(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0 || S_ISLNK(st.st_mode))
        return;
    // A refusal is not an error here (see above); the cast alone does not silence fortify.
    if (::fchmodat(AT_FDCWD, path, S_ISDIR(st.st_mode) ? 0700 : 0600, AT_SYMLINK_NOFOLLOW) != 0)
        return;
}

} // namespace

void UnreadableKeeper::note(const std::string& path, const std::string& reason,
                            const std::string& copy_in_use) {
    pending_.push_back(
        {path, path + ".unreadable-" + local_time_text("%Y%m%dT%H%M%S"), reason, copy_in_use});
}

void UnreadableKeeper::keep_before_replace(const std::string& path) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return p.path == path; });
    if (it == pending_.end())
        return;
    std::string backup = it->backup;
    // Before it takes the new name: it is never readable there by anyone else.
    make_private(path.c_str());
    // Never over an earlier backup: a second one in the same second gets a number.
    int err = 0;
    for (int n = 1;; ++n) {
        err = move_without_replacing(path.c_str(), backup.c_str());
        if (err == ENOENT)
            err = 0; // gone meanwhile: nothing left to keep
        if (err != EEXIST || n > 1000)
            break;
        backup = it->backup + "-" + std::to_string(n);
    }
    pending_.erase(it);
    if (err != 0 && on_not_kept)
        on_not_kept(path + ": no copy could be kept (" + OsError(err, path, backup).what() +
                    "); the file is replaced all the same");
}

} // namespace velquor
