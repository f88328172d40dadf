/*
 * Reads descriptors and regular files into strings, looping over read until end of file, an error
 * or a byte limit.
 */
#include "system/ReadAll.h"

#include "system/OsError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velquor {

bool read_all(int fd, std::string& out, std::size_t limit) {
    char buf[65536];
    std::size_t left = limit;
    // Reaching the limit still returns true, leaving any further bytes unread; EINTR simply
    // retries.
    while (left > 0) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, left));
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::optional<struct stat> stat_if_exists(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return st;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP)
        return std::nullopt;
    throw OsError(err, path);
}

UniqueFd open_regular_file(const std::string& path, struct stat& st) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // fstat on the opened descriptor checks the very file that will be read, not whatever stands
    // at the path afterwards.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return UniqueFd();
    return fd;
}

bool read_regular_file(const std::string& path, std::string& out) {
    struct stat st;
    const UniqueFd fd = open_regular_file(path, st);
    if (fd.get() < 0)
        return false;
    // A size of 0 reserves nothing; the read still goes to end of file.
    if (st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    return read_all(fd.get(), out);
}

} // namespace velquor
