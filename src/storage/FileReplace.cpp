#include "storage/FileReplace.h"

#include "storage/OsError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquor {

namespace {

// The directory part of path, like os.path.dirname: "" for a bare name.
std::string parent_dir(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::size_t end = slash;
    while (end > 0 && path[end - 1] == '/')
        --end;
    return end == 0 ? std::string("/") : path.substr(0, end);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

void make_dirs(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const std::string head = parent_dir(name);
    if (!head.empty() && name != "/" && !exists(head)) {
        try {
            make_dirs(head);
        } catch (const OsError& e) {
            // Something appeared there meanwhile; the mkdir below reports what matters.
            if (e.error_number() != EEXIST)
                throw;
        }
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        if (!is_dir(path))
            throw OsError(err, path);
    }
}

void write_document(const std::string& path, std::initializer_list<std::string_view> pieces,
                    UniqueFd* held) {
    const std::string dir = parent_dir(path);
    if (!dir.empty())
        make_dirs(dir);
    const std::string tmp = path + ".tmp";
    // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throw OsError(errno, tmp);
    for (std::string_view piece : pieces)
        if (const int err = write_all(fd.get(), piece))
            throw OsError(err);
    UniqueFd keep;
    if (held) {
        keep.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (keep.get() < 0)
            throw OsError(errno);
    }
    // close reports delayed write errors on some file systems; EINTR still closed it.
    if (::close(fd.release()) != 0 && errno != EINTR)
        throw OsError(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        throw OsError(errno, tmp, path);
    if (held)
        *held = std::move(keep);
}

} // namespace velquor
