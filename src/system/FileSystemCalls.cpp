#include "system/FileSystemCalls.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velquor {

const FileSystemCalls& real_fs_calls() {
    static const FileSystemCalls real{
        [](int fd) { return ::fdatasync(fd); },
        [](int fd) { return ::fsync(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* from, const char* to) {
            return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        },
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* path) { return ::unlink(path); },
    };
    return real;
}

FileSystemCalls& fs_calls() {
    // Never destroyed: a detached worker may still save while the process ends.
    static FileSystemCalls& calls = *new FileSystemCalls(real_fs_calls());
    return calls;
}

} // namespace velquor
