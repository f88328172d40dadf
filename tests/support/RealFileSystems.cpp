/*
 * Finds system programs, builds and mounts an XFS image through a loop device, shuts that file
 * system down, and runs bindfs as a FUSE daemon. Each program goes through run(), which resolves
 * it with system_program, prepends argv[0], and turns any exception from program_output into a
 * reason. mount_new_xfs makes a sparse image and formats it, then mounts it through mount_xfs.
 * BindFs starts bindfs in the foreground as a ChildProcess and polls until the mount appears, the
 * daemon ends or HANG passes; its destructor unmounts and waits.
 */
#include "support/RealFileSystems.h"

#include "system/OsError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace velquor::test {

namespace {

// Compared with statfs's f_type to tell when dir has become the FUSE mount rather than the plain
// folder under it.
constexpr long FUSE_SUPER_MAGIC = 0x65735546;

// Runs a system program to its end within HANG; empty when it exits 0, else why not.
std::string run(const std::string& name, std::vector<std::string> args) {
    const std::string path = system_program(name);
    if (path.empty())
        return name + " is not installed";
    // argv[0] is the bare name, not the resolved path.
    args.insert(args.begin(), name);
    try {
        program_output(path, args);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace

std::string system_program(const std::string& name) {
    // The first executable found wins, so a program present in both /usr/sbin and /bin resolves to
    // /usr/sbin.
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

std::string mount_new_xfs(const std::string& image, const std::string& dir) {
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // 300L << 20 is 314572800 bytes; ftruncate extends the file without writing data, so it
        // stays sparse. When open fails, ftruncate is never called, and errno is open's.
        if (fd < 0 || ::ftruncate(fd, 300L << 20) != 0)
            return "cannot make " + image + ": " + errno_text(errno);
        ::close(fd);
    }
    if (std::string why = run("mkfs.xfs", {"-q", "-f", image}); !why.empty())
        return "mkfs.xfs (Debian package xfsprogs): " + why;
    // The fresh image is mounted through the same path that a remount after a power cut takes.
    return mount_xfs(image, dir);
}

std::string mount_xfs(const std::string& image, const std::string& dir) {
    std::filesystem::create_directories(dir);
    // "loop" makes the device clear itself once the file system is gone; "nouuid" lets
    // the same file system come back while the kernel may still be letting the last one go.
    if (std::string why = run("mount", {"-t", "xfs", "-o", "loop,nouuid", image, dir});
        !why.empty())
        return "mount of an XFS loop device: " + why;
    return "";
}

void cut_power(const std::string& dir) {
    // Throws rather than returning a reason, unlike the mount helpers.
    if (std::string why = run("xfs_io", {"-x", "-c", "shutdown -f", dir}); !why.empty())
        throw std::runtime_error("xfs_io shutdown: " + why);
}

void unmount(const std::string& dir) {
    if (::umount(dir.c_str()) != 0)
        throw OsError(errno, dir);
}

// Failure is reported only through `why`; the constructor returns normally in every case, so the
// caller must check it. dir_ is set first for the destructor.
BindFs::BindFs(const std::string& source, const std::string& dir, std::string& why) : dir_(dir) {
    const std::string path = system_program("bindfs");
    if (path.empty()) {
        why = "bindfs (Debian package bindfs) is not installed";
        return;
    }
    // Checked up front, so the reason names /dev/fuse rather than coming from bindfs's own
    // failure.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse: " + errno_text(errno);
        return;
    }
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(dir);
    // -f keeps bindfs in the foreground, so the child is the daemon itself and poll sees its end.
    daemon_.emplace(ChildProcess::spawn(path, {"bindfs", "-f", source, dir}));
    const auto deadline = std::chrono::steady_clock::now() + HANG;
    for (;;) {
        struct statfs st;
        // Success only once statfs reports FUSE on dir; before that it reports the file system of
        // the folder underneath.
        if (::statfs(dir.c_str(), &st) == 0 && st.f_type == FUSE_SUPER_MAGIC)
            return;
        if (daemon_->poll()) {
            why = "bindfs ended at once: " + describe_status(daemon_->poll());
            // Without a daemon the destructor does nothing.
            daemon_.reset();
            return;
        }
        // On timeout daemon_ is kept, so the destructor still tries to unmount and otherwise
        // leaves the process to ChildProcess.
        if (std::chrono::steady_clock::now() > deadline) {
            why = "bindfs mounted nothing within 60 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

BindFs::~BindFs() {
    // Empty after a failed start or an early end: nothing is mounted.
    if (!daemon_)
        return;
    // Unmounted, the daemon ends by itself; one that does not is killed with the object.
    if (::umount(dir_.c_str()) == 0)
        daemon_->wait();
}

} // namespace velquor::test
