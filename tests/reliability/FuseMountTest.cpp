#include "engine/EngineHarness.h"

#include "storage/ArrayFileCache.h"
#include "storage/DocumentFiles.h"
#include "storage/UnreadableKeeper.h"
#include "support/ChildProcess.h"
#include "support/Prerequisite.h"
#include "support/PrivateTmpfs.h"
#include "support/RealFileSystems.h"
#include "support/TempHome.h"
#include "system/FileSystemCalls.h"
#include "system/OsError.h"

#include <boost/json/parse.hpp>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace velquor::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

std::string mode_text(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
    return (S_ISDIR(st.st_mode) ? "folder " : "file ") + std::string(buf);
}

// The one name in path's folder that begins with path's own name and `suffix`.
std::string kept_as(const std::string& path, const std::string& suffix = ".unreadable-") {
    std::string found;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string name = e.path().string();
        if (name.rfind(path + suffix, 0) == 0)
            found = found.empty() ? name : "more than one";
    }
    return found;
}

// In a forked child of its own mount namespace, with the data folder on bindfs: what the
// keep-aside fallbacks and a scan cycle do on a file system that refuses rename flags,
// as NFS clients and many FUSE file systems do. One line per finding, or "missing: why".
std::string observe_on_fuse() {
    if (std::string why = enter_private_mount_namespace(); !why.empty())
        return "missing: root, for a FUSE mount: " + why;
    const std::string base = paths().DEFAULT_BASE_DIR;
    std::string why;
    BindFs mount(TempHome::run_dir() + "/fuse-source", base, why);
    if (!why.empty())
        return "missing: " + why;
    std::string seen;

    // What the issue says of such file systems.
    write_file(base + "/a", "a");
    if (fs_calls().rename_noreplace((base + "/a").c_str(), (base + "/b").c_str()) == 0)
        seen += "rename flags: taken\n";
    else
        seen += "rename flags: " + errno_text(errno) + "\n";
    fs::remove(base + "/a");

    // The keeper on its own: a file written 0644 by an older version, and a folder.
    {
        const std::string file = base + "/doc.json";
        const std::string folder = base + "/folder.json";
        write_file(file, "{");
        ::chmod(file.c_str(), 0644);
        fs::create_directory(folder);
        write_file(folder + "/inside", "kept");
        UnreadableKeeper keeper;
        keeper.on_not_kept = [&](const std::string& line) { seen += line + "\n"; };
        for (const std::string& path : {file, folder}) {
            keeper.note(path, "could not be read");
            keeper.keep_before_replace(path);
            const std::string backup = kept_as(path);
            seen += fs::path(path).filename().string() + ": " +
                    (fs::exists(path) ? "still there" : "moved") + ", kept as " +
                    mode_text(backup) + "\n";
        }
        seen += "in the kept folder: " + describe(kept_as(folder) + "/inside") + "\n";
    }

    // The case: a folder at policies.json and a damaged event log, then Scan Now.
    ensure_dirs();
    fs::create_directory(paths().POLICIES_PATH);
    write_file(paths().POLICIES_PATH + "/notes", "mine");
    write_file(paths().EVENTS_PATH, "[{");
    {
        auto engine = std::make_unique<MonitorEngine>();
        for (int cycle = 0; cycle < 2; ++cycle) {
            engine->scan_once();
            while (auto event = engine->ui_queue.try_take())
                seen += "cycle " + std::to_string(cycle + 1) + ": " + show(*event) + "\n";
        }
        ArrayFileCache::instance().forget(paths().EVENTS_PATH);
    }
    const Paths& p = paths();
    for (const std::string& doc :
         {p.CONFIG_PATH, p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH, p.STATE_PATH})
        seen += fs::path(doc).filename().string() + ": " + mode_text(doc) + "\n";
    seen += "policies.json kept as " + mode_text(kept_as(p.POLICIES_PATH)) + " holding " +
            describe(kept_as(p.POLICIES_PATH) + "/notes") + "\n";
    seen += "events.json kept as " + mode_text(kept_as(p.EVENTS_PATH)) + " holding " +
            describe(kept_as(p.EVENTS_PATH)) + "\n";
    seen += "events logged: " +
            std::to_string(json::parse(read_file(p.EVENTS_PATH)).as_array().size()) + "\n";
    seen += std::string("synced copies: ") +
            (read_file(synced_copy_path(p.EVENTS_PATH)) == read_file(p.EVENTS_PATH) &&
                     read_file(synced_copy_path(p.STATE_PATH)) == read_file(p.STATE_PATH)
                 ? "in step"
                 : "not in step") +
            "\n";
    return seen;
}

// The keep-aside fallbacks on a real file system that answers RENAME_NOREPLACE with
// EINVAL: a folder standing at a document is kept aside as a folder, and every document
// is saved from the first scan on.
TEST(FuseMountTest, KeepingAsideWorksWithoutRenameFlags) {
    TempHome::wipe();
    FakeTool tool;
    tool.install("ss", ss_line("198.51.100.7", 612));
    const std::string seen = output_of(observe_on_fuse);
    if (seen.rfind("missing: ", 0) == 0) {
        if (prerequisite_missing(seen.substr(9)))
            FAIL() << seen;
        GTEST_SKIP() << seen;
    }
    EXPECT_EQ(seen, "rename flags: [Errno 22] Invalid argument\n"
                    "doc.json: moved, kept as file 0600\n"
                    "folder.json: moved, kept as folder 0700\n"
                    "in the kept folder: file: kept\n"
                    "cycle 1: scan_complete: 1\n"
                    "cycle 2: scan_complete: 1\n"
                    "config.json: file 0600\n"
                    "peers.json: file 0600\n"
                    "blocklist.json: file 0600\n"
                    "policies.json: file 0600\n"
                    "runtime_state.json: file 0600\n"
                    "policies.json kept as folder 0700 holding file: mine\n"
                    "events.json kept as file 0600 holding file: [{\n"
                    "events logged: 2\n"
                    "synced copies: in step\n");
}

} // namespace
} // namespace velquor::test
