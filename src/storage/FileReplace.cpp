#include "storage/FileReplace.h"

#include "system/FileSystemCalls.h"
#include "system/OsError.h"
#include "system/ReadAll.h"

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

// What the data folder says about this machine's peers is for its user alone.
constexpr mode_t PRIVATE_DIR = 0700;
constexpr mode_t PRIVATE_FILE = 0600;

// A renamed entry reaches the disk only when its folder is synced.
void sync_dir(const std::string& dir) {
    const std::string name = dir.empty() ? std::string(".") : dir;
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw OsError(errno, name);
    // EINVAL: a file system that cannot sync a folder has nothing more to give.
    if (fs_calls().fsync(fd.get()) != 0 && errno != EINVAL)
        throw OsError(errno, name);
}

// The temporary file, opened so that nothing standing at its name can redirect the write
// (a link), block it (a FIFO) or receive it (a device): only a regular file is written,
// mode 0600 also when it was left over with another mode or the umask is permissive.
UniqueFd open_temporary(const std::string& tmp) {
    UniqueFd fd(::open(tmp.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                       PRIVATE_FILE));
    if (fd.get() < 0)
        throw OsError(errno, tmp);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throw OsError(errno, tmp);
    if (!S_ISREG(st.st_mode))
        throw OsError(EINVAL, tmp);
    if (::fcntl(fd.get(), F_SETFL, 0) != 0)
        throw OsError(errno, tmp);
    // A file system without Unix modes refuses this; the file is then as private as it
    // can be, and the write goes on.
    if ((st.st_mode & 07777) != PRIVATE_FILE)
        (void)::fchmod(fd.get(), PRIVATE_FILE);
    return fd;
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
    if (::mkdir(path.c_str(), PRIVATE_DIR) != 0) {
        const int err = errno;
        if (!is_dir(path))
            throw OsError(err, path);
    }
}

void write_document(const std::string& path, const std::function<void(const TextOut&)>& make,
                    UniqueFd* held, Durability durability) {
    const std::string dir = parent_dir(path);
    const std::string tmp = path + ".tmp";
    // Opened with the first bytes: a document that fails to take form before them
    // touches nothing.
    UniqueFd fd;
    bool opened = false;
    auto open_once = [&] {
        if (opened)
            return;
        if (!dir.empty())
            make_dirs(dir);
        fd = open_temporary(tmp);
        opened = true;
    };
    UniqueFd keep;
    off_t written = 0;
    try {
        make([&](std::string_view piece) {
            open_once();
            if (const int err = write_all(fd.get(), piece))
                throw OsError(err);
            // The disk takes each piece while the next is made, so that the sync below
            // waits for the last piece only. A hint: where it is refused, the sync does it.
            if (durability == Durability::synced)
                (void)::sync_file_range(fd.get(), written, static_cast<off_t>(piece.size()),
                                        SYNC_FILE_RANGE_WRITE);
            written += static_cast<off_t>(piece.size());
        });
        open_once();
        // Without this a power cut soon after the rename can leave an empty document on
        // file systems that do not order data before names (XFS, btrfs, ext4 writeback).
        if (durability == Durability::synced && fs_calls().fdatasync(fd.get()) != 0)
            throw OsError(errno);
        if (held) {
            keep.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            if (keep.get() < 0)
                throw OsError(errno);
        }
        // close reports delayed write errors on some file systems; EINTR still closed it.
        if (::close(fd.release()) != 0 && errno != EINTR)
            throw OsError(errno);
        if (fs_calls().rename(tmp.c_str(), path.c_str()) != 0)
            throw OsError(errno, tmp, path);
    } catch (...) {
        // What was written is no document; the name is ours since it was opened.
        if (opened)
            (void)::unlink(tmp.c_str());
        throw;
    }
    if (held)
        *held = std::move(keep);
    if (durability == Durability::synced)
        sync_dir(dir);
}

void write_document(const std::string& path, std::initializer_list<std::string_view> pieces,
                    UniqueFd* held, Durability durability) {
    write_document(
        path,
        [pieces](const TextOut& out) {
            for (std::string_view piece : pieces)
                out(piece);
        },
        held, durability);
}

bool link_document(const std::string& from, const std::string& to, Durability durability) {
    const FileSystemCalls& fs = fs_calls();
    const std::string tmp = to + ".tmp";
    int linked = fs.link(from.c_str(), tmp.c_str());
    // A link replaces no name: a leftover of an attempt cut off goes first.
    if (linked != 0 && errno == EEXIST) {
        if (fs.unlink(tmp.c_str()) != 0)
            throw OsError(errno, tmp);
        linked = fs.link(from.c_str(), tmp.c_str());
    }
    if (linked != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return false;
        if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK)
            throw OsError(err, from, tmp);
        // No hard links here, or a folder at `from`.
        struct stat st;
        std::string text;
        if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !read_regular_file(from, text))
            return false;
        write_document(to, {text}, nullptr, durability);
        return true;
    }
    // A link names whatever stood at `from`: a symbolic link, a FIFO or a device is no
    // document of ours and is never opened.
    struct stat st;
    UniqueFd fd;
    if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        fd.reset(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        (void)fs.unlink(tmp.c_str());
        return false;
    }
    if (durability == Durability::synced && fs.fdatasync(fd.get()) != 0) {
        const int err = errno;
        (void)fs.unlink(tmp.c_str());
        throw OsError(err, from);
    }
    if (fs.rename(tmp.c_str(), to.c_str()) != 0)
        throw OsError(errno, tmp, to);
    if (durability == Durability::synced)
        sync_dir(parent_dir(to));
    return true;
}

} // namespace velquor
