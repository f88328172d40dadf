#pragma once

#include <sys/types.h>

namespace velquor {

// The system calls whose order or outcome matters for a document on disk: syncing,
// replacing and keeping aside. Writes go through this table so that a test can record
// the calls of a real save or make one of them fail as a given file system would.
struct FileSystemCalls {
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // renameat2 with RENAME_NOREPLACE on the working directory.
    int (*rename_noreplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

// The table in use; the real calls unless a test has replaced entries.
FileSystemCalls& fs_calls();
// The real calls, for a test to forward to.
const FileSystemCalls& real_fs_calls();

} // namespace velquor
