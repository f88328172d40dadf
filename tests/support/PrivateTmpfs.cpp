#include "support/PrivateTmpfs.h"

#include "system/OsError.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velquor::test {

namespace {

// Writes `text` to a file of /proc/self; false on failure, with errno set.
bool write_proc(const char* name, const std::string& text) {
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    ::close(fd);
    errno = err;
    return done;
}

// A user namespace in which this process keeps its user and group ids and holds the
// rights to mount, together with the mount namespace. Empty when entered, else why not.
std::string enter_user_and_mount_namespace() {
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return "unshare(CLONE_NEWUSER | CLONE_NEWNS): " + errno_text(errno);
    // The group map may only be written once setgroups is refused.
    if (!write_proc("/proc/self/setgroups", "deny"))
        return "/proc/self/setgroups: " + errno_text(errno);
    if (!write_proc("/proc/self/uid_map", uid + " " + uid + " 1\n"))
        return "/proc/self/uid_map: " + errno_text(errno);
    if (!write_proc("/proc/self/gid_map", gid + " " + gid + " 1\n"))
        return "/proc/self/gid_map: " + errno_text(errno);
    return "";
}

} // namespace

std::string enter_private_mount_namespace(bool* user_namespace) {
    if (user_namespace)
        *user_namespace = false;
    if (::unshare(CLONE_NEWNS) != 0) {
        const int err = errno;
        if (err != EPERM)
            return "unshare(CLONE_NEWNS): " + errno_text(err);
        if (!user_namespace)
            return "not root";
        if (std::string why = enter_user_and_mount_namespace(); !why.empty())
            return "not root, and no user namespace: " + why;
        *user_namespace = true;
    }
    // Private first: a mount under a shared "/" would propagate to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "making / private: " + errno_text(errno);
    return "";
}

std::string mount_private_tmpfs(const std::string& dir, const char* size, bool* user_namespace) {
    bool in_user_namespace = false;
    if (std::string why = enter_private_mount_namespace(&in_user_namespace); !why.empty())
        return why;
    if (user_namespace)
        *user_namespace = in_user_namespace;
    std::filesystem::create_directories(dir);
    const std::string options = std::string("size=") + size;
    if (::mount("velquor-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return "mount tmpfs: " + errno_text(errno);
    return "";
}

bool fill_up(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string chunk(4096, 'f');
    int err = 0;
    while (err == 0)
        if (::write(fd, chunk.data(), chunk.size()) < 0 && errno != EINTR)
            err = errno;
    ::close(fd);
    return err == ENOSPC;
}

} // namespace velquor::test
