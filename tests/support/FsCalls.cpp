#include "support/FsCalls.h"

#include "support/TempHome.h"

#include <climits>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace velquor::test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;

std::string shown(std::string name) {
    const std::string prefix = TempHome::path() + "/.local/share/";
    if (name.rfind(prefix, 0) == 0)
        name.erase(0, prefix.size());
    return name;
}

std::string name_of_fd(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n < 0 ? link : shown(std::string(buf, static_cast<std::size_t>(n)));
}

FsCallRecorder::Observer g_before;
FsCallRecorder::Observer g_after;

// Records the call, shows it to the observers before and after, and keeps its errno.
template <class Call> int observed(std::string text, Call call) {
    {
        std::lock_guard lock(g_mutex);
        g_calls.push_back(text);
    }
    if (g_before)
        g_before(text);
    const int result = call();
    const int err = errno;
    if (g_after)
        g_after(text);
    errno = err;
    return result;
}

} // namespace

FsCallsOverride::FsCallsOverride() : saved_(fs_calls()) {}

FsCallsOverride::~FsCallsOverride() {
    fs_calls() = saved_;
}

FsCallRecorder::FsCallRecorder() {
    take();
    FileSystemCalls& c = override_.calls();
    c.fdatasync = [](int fd) {
        return observed("fdatasync " + name_of_fd(fd),
                        [fd] { return real_fs_calls().fdatasync(fd); });
    };
    c.fsync = [](int fd) {
        return observed("fsync " + name_of_fd(fd), [fd] { return real_fs_calls().fsync(fd); });
    };
    c.rename = [](const char* from, const char* to) {
        return observed("rename " + shown(from) + " -> " + shown(to),
                        [=] { return real_fs_calls().rename(from, to); });
    };
    c.link = [](const char* from, const char* to) {
        return observed("link " + shown(from) + " -> " + shown(to),
                        [=] { return real_fs_calls().link(from, to); });
    };
    c.unlink = [](const char* path) {
        return observed("unlink " + shown(path), [=] { return real_fs_calls().unlink(path); });
    };
}

FsCallRecorder::~FsCallRecorder() {
    g_before = nullptr;
    g_after = nullptr;
}

void FsCallRecorder::observe(Observer before, Observer after) {
    g_before = std::move(before);
    g_after = std::move(after);
}

std::vector<std::string> FsCallRecorder::take() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_calls, {});
}

} // namespace velquor::test
