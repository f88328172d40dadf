#include "storage/FileReplace.h"

#include "storage/DocumentFiles.h"
#include "storage/JSONStore.h"
#include "support/FsCalls.h"
#include "support/TempHome.h"
#include "system/OsError.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace velquor;
using test::FsCallRecorder;
using test::read_file;
using test::TempHome;
using test::write_file;

namespace {

using Strings = std::vector<std::string>;

ConnectionRecord a_record() {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = 612;
    r.remote_ip = "198.51.100.7";
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.observed_at = "2024-05-01T10:00:05+00:00";
    r.classification = "i2p_likely";
    return r;
}

// The calls of one synced save of the document at path (below HOME/.local/share).
Strings synced_save(const std::string& path) {
    return {"fdatasync " + path + ".tmp", "rename " + path + ".tmp -> " + path,
            "fsync " + path.substr(0, path.rfind('/'))};
}

// The calls that give the synced version at path its second name.
Strings synced_copy(const std::string& path) {
    const std::string copy = path + ".synced";
    return {"link " + path + " -> " + copy + ".tmp", "fdatasync " + copy + ".tmp",
            "rename " + copy + ".tmp -> " + copy, "fsync " + path.substr(0, path.rfind('/'))};
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 07777;
    return st.st_mode & 07777;
}

// A permissive umask for one test, whatever happens in it.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

TEST(FileReplaceTest, StateSavesReachTheDiskBeforeTheirNameAndTheNameAfter) {
    TempHome::wipe();
    JSONStore store;
    FsCallRecorder calls;

    Strings persist_all;
    for (const char* doc :
         {"velquor/data/peers.json", "velquor/data/blocklist.json", "velquor/data/policies.json",
          "velquor/config.json", "velquor/data/runtime_state.json"})
        for (std::string& call : synced_save(doc))
            persist_all.push_back(std::move(call));
    for (std::string& call : synced_copy("velquor/data/runtime_state.json"))
        persist_all.push_back(std::move(call));
    store.persist_all();
    EXPECT_EQ(calls.take(), persist_all);
    store.set_action_for_peer("198.51.100.7", "block");
    EXPECT_EQ(calls.take(), persist_all);

    // Per record the event log and the runtime state wait for no disk...
    store.log_event(a_record());
    store.log_event(a_record());
    const Strings per_record = {
        "rename velquor/logs/events.json.tmp -> velquor/logs/events.json",
        "rename velquor/data/runtime_state.json.tmp -> velquor/data/runtime_state.json"};
    EXPECT_EQ(calls.take(), (Strings{per_record[0], per_record[1], per_record[0], per_record[1]}));
    // ...until the one sync that ends a cycle, which keeps that version under a second
    // name: the next record's rename frees only the unsynced one.
    store.sync_event_log();
    EXPECT_EQ(calls.take(), synced_copy("velquor/logs/events.json"));
    EXPECT_EQ(read_file(paths().EVENTS_PATH).substr(0, 2), "[\n");
    EXPECT_EQ(read_file(paths().EVENTS_PATH + ".synced"), read_file(paths().EVENTS_PATH));
    store.log_event(a_record());
    EXPECT_EQ(calls.take(), (Strings{per_record[0], per_record[1]}));
    EXPECT_EQ(json::parse(read_file(paths().EVENTS_PATH + ".synced")).as_array().size(), 2u);

    // Any other document, the snapshot export among them.
    const std::string chosen = TempHome::path() + "/.local/share/snapshots/snap.json";
    save_json(chosen, json::object{{"k", 1}});
    EXPECT_EQ(calls.take(), synced_save("snapshots/snap.json"));
    EXPECT_EQ(read_file(chosen), "{\n  \"k\": 1\n}");

    // Nothing to sync where the event log is missing or is no file of ours; the last
    // synced version stays.
    const std::string kept = read_file(paths().EVENTS_PATH + ".synced");
    fs::remove(paths().EVENTS_PATH);
    store.sync_event_log();
    EXPECT_EQ(calls.take(), Strings{"link velquor/logs/events.json -> "
                                    "velquor/logs/events.json.synced.tmp"});
    fs::create_directory(paths().EVENTS_PATH);
    store.sync_event_log();
    fs::remove(paths().EVENTS_PATH);
    fs::create_symlink(paths().PEERS_PATH, paths().EVENTS_PATH);
    store.sync_event_log();
    EXPECT_EQ(read_file(paths().EVENTS_PATH + ".synced"), kept);
    EXPECT_FALSE(fs::exists(paths().EVENTS_PATH + ".synced.tmp"));
}

TEST(FileReplaceTest, AFailedSyncLeavesTheDocumentAsItWas) {
    TempHome::wipe();
    const std::string path = TempHome::path() + "/doc.json";
    save_json(path, json::object{{"old", true}});
    test::FsCallsOverride fail;
    fail.calls().fdatasync = [](int) {
        errno = EIO;
        return -1;
    };
    try {
        save_json(path, json::object{{"new", true}});
        ADD_FAILURE() << "the save succeeded";
    } catch (const OsError& e) {
        EXPECT_STREQ(e.what(), "[Errno 5] Input/output error");
    }
    EXPECT_EQ(read_file(path), "{\n  \"old\": true\n}");
    // Written without waiting for the disk, the same document needs no sync.
    save_json(path, json::object{{"new", true}}, Durability::cached);
    EXPECT_EQ(read_file(path), "{\n  \"new\": true\n}");
}

TEST(FileReplaceTest, NewFoldersAndEveryDocumentArePrivateWhateverTheUmask) {
    TempHome::wipe();
    const Umask permissive(0);
    const Paths& p = paths();
    // Folders that exist keep the mode the operator gave them; documents turn private
    // at their next save, also through a temporary file left over with another mode.
    fs::create_directories(p.DEFAULT_BASE_DIR);
    ASSERT_EQ(::chmod(p.DEFAULT_BASE_DIR.c_str(), 0755), 0);
    write_file(p.CONFIG_PATH, "{}");
    ASSERT_EQ(::chmod(p.CONFIG_PATH.c_str(), 0644), 0);
    write_file(p.CONFIG_PATH + ".tmp", "left over");
    ASSERT_EQ(::chmod((p.CONFIG_PATH + ".tmp").c_str(), 0666), 0);

    JSONStore store;
    store.persist_all();
    store.log_event(a_record());
    const std::string chosen = TempHome::path() + "/new/folder/snap.json";
    save_json(chosen, json::object());

    EXPECT_EQ(mode_of(p.DEFAULT_BASE_DIR), 0755u);
    for (const std::string& dir : {p.DEFAULT_DATA_DIR, p.DEFAULT_LOG_DIR, p.DEFAULT_EXPORT_DIR,
                                   TempHome::path() + "/new", TempHome::path() + "/new/folder"})
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    for (const std::string& doc : {p.CONFIG_PATH, p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH,
                                   p.STATE_PATH, p.EVENTS_PATH, chosen})
        EXPECT_EQ(mode_of(doc), 0600u) << doc;
    EXPECT_EQ(read_file(p.CONFIG_PATH), "{}");
}
