#pragma once

#include "system/UniqueFd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace velquor {

// Appends what is left to read from fd to out, `limit` bytes at most; false with errno
// set on a read error.
bool read_all(int fd, std::string& out, std::size_t limit = std::string::npos);

// The status of what stands at path, or nothing when nothing does (ENOENT, ENOTDIR,
// ELOOP). Any other failure throws OsError.
std::optional<struct stat> stat_if_exists(const std::string& path);

// Opens path for reading if it is a regular file, with its status in st; an empty UniqueFd
// otherwise. Opened without blocking: a FIFO at the path would wait for a writer, and the
// caller with it.
UniqueFd open_regular_file(const std::string& path, struct stat& st);

// Reads a regular file whole into out; false for anything else at path (FIFO, socket,
// device, folder) or when it cannot be opened or read.
bool read_regular_file(const std::string& path, std::string& out);

} // namespace velquor
