#include "ForkedChild.h"
#include "engine/EngineHarness.h"

#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "storage/OsError.h"
#include "support/TempHome.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string home(const std::string& rel) {
    return TempHome::path() + "/" + rel;
}

json::value item(int n) {
    return json::object{{"n", n}, {"peer", "10.0.0." + std::to_string(n)}};
}

json::array items(std::initializer_list<int> ns) {
    json::array a;
    for (int n : ns)
        a.push_back(item(n));
    return a;
}

// The append cache knows the document it last wrote; a failed append must neither show
// in the file nor in what the next append builds on.
TEST(WriteFaultTest, AppendFaultsRaiseTheSystemErrorAndSpareTheTarget) {
    const std::string path = home("logs/events.json");
    const std::string deep = home("a/logs/events.json");
    const std::string victim = home("victim.txt");
    const struct {
        const char* name;
        std::string target;
        std::function<void()> fault;
        std::function<void()> mend;
        std::string message;
        json::array after_mend;
    } rows[] = {
        {"folder at the temporary name", path, [&] { fs::create_directories(path + ".tmp/inner"); },
         [&] { fs::remove_all(path + ".tmp"); }, "[Errno 21] Is a directory: '" + path + ".tmp'",
         items({1, 2, 4})},
        {"link planted at the temporary name", path,
         [&] { fs::create_symlink(victim, path + ".tmp"); }, [&] { fs::remove(path + ".tmp"); },
         "[Errno 40] Too many levels of symbolic links: '" + path + ".tmp'", items({1, 2, 4})},
        {"dangling link planted at the temporary name", path,
         [&] { fs::create_symlink(home("nowhere"), path + ".tmp"); },
         [&] { fs::remove(path + ".tmp"); },
         "[Errno 40] Too many levels of symbolic links: '" + path + ".tmp'", items({1, 2, 4})},
        // The rename fails after the whole new array was written beside the target.
        {"folder at the target", path,
         [&] {
             fs::remove(path);
             fs::create_directories(path + "/inner");
         },
         [&] { fs::remove_all(path); },
         "[Errno 21] Is a directory: '" + path + ".tmp' -> '" + path + "'", items({4})},
        {"file where the folder must be", path,
         [&] {
             fs::remove_all(home("logs"));
             write_file(home("logs"), "a file");
         },
         [&] { fs::remove(home("logs")); }, "[Errno 17] File exists: '" + home("logs") + "'",
         items({4})},
        {"file above the folder", deep,
         [&] {
             fs::remove_all(home("a"));
             write_file(home("a"), "a file");
         },
         [&] { fs::remove(home("a")); }, "[Errno 20] Not a directory: '" + home("a/logs") + "'",
         items({4})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        write_file(victim, "victim");
        append_json_array(row.target, item(1));
        append_json_array(row.target, item(2));
        row.fault();
        const std::string before = describe(row.target);
        EXPECT_EQ(error_text([&] { append_json_array(row.target, item(3)); }), row.message);
        EXPECT_EQ(describe(row.target), before);
        EXPECT_EQ(read_file(victim), "victim");
        row.mend();
        append_json_array(row.target, item(4));
        EXPECT_EQ(read_file(row.target), json_text(row.after_mend));
        EXPECT_FALSE(file_exists(row.target + ".tmp"));
    }
}

// Fills the file system that holds path; false when it could not be filled.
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

// Runs in a forked child, in a mount namespace of its own, so that the small file
// system it mounts is seen by nobody else and goes with the child. Gives one line per
// observation, or "skip: why" when no such file system can be had.
std::string observe_full_disk(const std::string& mount_dir) {
    if (::unshare(CLONE_NEWNS) != 0)
        return "skip: unshare: " + errno_text(errno);
    // Private first: a mount under a shared "/" would propagate to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: making / private: " + errno_text(errno);
    fs::create_directories(mount_dir);
    if (::mount("velquor-test", mount_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
        return "skip: mount tmpfs: " + errno_text(errno);

    json::array big;
    for (int i = 0; i < 500; ++i)
        big.emplace_back("element " + std::to_string(i));
    const std::string doc = mount_dir + "/data/doc.json";
    const std::string log = mount_dir + "/logs/events.json";
    const struct {
        const char* name;
        std::string target;
        std::function<void()> prime;
        std::function<void()> write;
        std::string expected;
    } rows[] = {
        {"save_json", doc,
         [&] {
             save_json(doc, json::object{{"old", true}});
         },
         [&] { save_json(doc, big); }, json_text(big)},
        {"append_json_array", log,
         [&] {
             append_json_array(log, item(1));
             append_json_array(log, item(2));
         },
         [&] { append_json_array(log, item(3)); }, json_text(items({1, 2, 3}))},
    };
    std::string seen;
    const std::string filler = mount_dir + "/filler";
    for (const auto& row : rows) {
        const std::string name = row.name;
        row.prime();
        if (!fill_up(filler))
            return "skip: could not fill the small file system";
        const std::string before = describe(row.target);
        seen += name + ": " + error_text(row.write) + "\n";
        const std::string after = describe(row.target);
        seen += name + ": target " + (after == before ? "unchanged" : "became " + after) + "\n";
        fs::remove(filler);
        const std::string failure = error_text(row.write);
        const std::string now = describe(row.target);
        seen += name + ": next write " +
                (failure != "no error"            ? "failed: " + failure
                 : now == "file: " + row.expected ? "complete"
                                                  : "gave " + now) +
                "\n";
        seen += name + ": temporary file " + (file_exists(row.target + ".tmp") ? "left" : "gone") +
                "\n";
    }
    return seen;
}

// The child's output, read to its end within a bound; the child is reaped either way.
std::string output_of(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    ForkedChild child([&] {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("child failed: ") + e.what();
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n < 0 && errno != EINTR)
                return 1;
            at += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return 0;
    });
    ::close(fds[1]);
    std::string out;
    const auto deadline = SteadyClock::now() + 30s;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd pfd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
            out += "\n(no end of output within 30 s)";
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    child.kill_and_reap();
    return out;
}

TEST(WriteFaultTest, AFullFileSystemFailsTheWriteAndSparesTheTarget) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    TempHome::wipe();
    const std::string seen = output_of([] { return observe_full_disk(home("full")); });
    if (seen.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << seen.substr(6);
    // A failed write names no file.
    const std::string enospc = "[Errno 28] No space left on device";
    EXPECT_EQ(seen, "save_json: " + enospc +
                        "\n"
                        "save_json: target unchanged\n"
                        "save_json: next write complete\n"
                        "save_json: temporary file gone\n"
                        "append_json_array: " +
                        enospc +
                        "\n"
                        "append_json_array: target unchanged\n"
                        "append_json_array: next write complete\n"
                        "append_json_array: temporary file gone\n");
}

} // namespace
} // namespace velquor::test
