#include "storage/DocumentFiles.h"
#include "storage/JSONStore.h"
#include "storage/JsonText.h"
#include "support/FsCalls.h"
#include "support/TempHome.h"
#include "system/OsError.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace velquor;
using test::file_exists;
using test::read_file;
using test::TempHome;
using test::write_file;

namespace {

ConnectionRecord record(int n) {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = 600 + n;
    r.remote_ip = "198.51.100.7";
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.observed_at = "2024-05-01T10:00:05+00:00";
    r.classification = "i2p_likely";
    r.action = "observe";
    return r;
}

// The event log of the records numbered from..to-1, as the program writes it.
std::string log_text(int from, int to) {
    json::array a;
    for (int n = from; n < to; ++n)
        a.push_back(record(n).to_json());
    return json_text(a);
}

// The local ports of the logged records, which number them.
std::vector<std::int64_t> logged(const std::string& path) {
    std::vector<std::int64_t> ports;
    const json::value log = json::parse(read_file(path));
    for (const json::value& e : log.as_array())
        ports.push_back(e.at("local_port").as_int64() - 600);
    return ports;
}

std::vector<std::int64_t> numbers(int from, int to) {
    std::vector<std::int64_t> out;
    for (int n = from; n < to; ++n)
        out.push_back(n);
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

} // namespace

// The power cut that this guards against, on a file system that writes names before data
// (XFS, ext4 with data=writeback): the last cycle's event log was synced and linked as
// events.json.synced; the next cycle renamed unsynced versions over events.json; the cut
// left that name empty or cut short. The log goes on from the synced copy.
TEST(SyncedCopyTest, AnUnreadableEventLogGoesOnFromItsSyncedCopy) {
    const struct {
        const char* name;
        std::optional<std::string> current; // none: no file
        std::optional<std::string> copy;
        std::vector<std::int64_t> after_one_more;
        const char* reason;      // of the note on events.json; empty: none
        bool copy_in_use;        // the note names the copy
        const char* copy_reason; // of a note on the copy; empty: none
    } rows[] = {
        {"empty after the cut", "", log_text(0, 3), numbers(0, 4), "could not be read", true, ""},
        {"cut short", log_text(0, 5).substr(0, 300), log_text(0, 3), numbers(0, 4),
         "could not be read", true, ""},
        {"not an array", "{}", log_text(0, 3), numbers(0, 4), "is not an array", true, ""},
        {"copy damaged as well", "", "[{", numbers(3, 4), "could not be read", false,
         "could not be read"},
        {"no copy", "", std::nullopt, numbers(3, 4), "could not be read", false, ""},
        // A log the operator removed is not brought back.
        {"no log", std::nullopt, log_text(0, 3), numbers(3, 4), "", false, ""},
        {"readable", log_text(0, 5), log_text(0, 3), numbers(0, 6), "", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        const std::string& events = paths().EVENTS_PATH;
        const std::string copy = synced_copy_path(events);
        ASSERT_EQ(copy, events + ".synced");
        fs::create_directories(paths().DEFAULT_LOG_DIR);
        if (row.current)
            write_file(events, *row.current);
        if (row.copy)
            write_file(copy, *row.copy);

        JSONStore store;
        std::vector<std::string> notes;
        std::string backup, copy_backup;
        for (const auto& p : store.unreadable.pending()) {
            notes.push_back(p.path + " " + p.reason + " " + p.copy_in_use);
            (p.path == events ? backup : copy_backup) = p.backup;
        }
        std::vector<std::string> expected;
        if (*row.reason)
            expected.push_back(events + " " + row.reason + " " + (row.copy_in_use ? copy : ""));
        if (*row.copy_reason)
            expected.push_back(copy + " " + row.copy_reason + " ");
        EXPECT_EQ(notes, expected);
        // The export reads what the log holds now: the copy until it is in place.
        EXPECT_EQ(store.event_log_source(), row.copy_in_use ? copy : events);

        // One cycle: one record, its closing saves.
        store.log_event(record(row.name == std::string("readable") ? 5 : 3));
        EXPECT_EQ(logged(events), row.after_one_more);
        EXPECT_EQ(store.event_log_source(), events);
        if (row.copy_in_use) {
            EXPECT_EQ(logged(copy), numbers(0, 3)); // untouched until the cycle's sync
        }
        store.persist_all();
        store.sync_event_log();
        EXPECT_EQ(logged(copy), row.after_one_more);
        EXPECT_EQ(read_file(copy), read_file(events));

        // Nothing that stood there is lost, and it is kept private.
        if (!backup.empty()) {
            EXPECT_EQ(read_file(backup), *row.current);
            EXPECT_EQ(mode_of(backup), 0600u);
        }
        if (!copy_backup.empty()) {
            EXPECT_EQ(read_file(copy_backup), *row.copy);
        }
    }
}

TEST(SyncedCopyTest, AnUnreadableRuntimeStateIsReadFromItsSyncedCopy) {
    const std::string synced = R"({"last_scan": "2024-05-01T10:00:05+00:00", "scan_count": 7})";
    const struct {
        const char* name;
        std::string current;
        std::optional<std::string> copy;
        std::int64_t scan_count; // as loaded
        const char* reason;
        bool copy_in_use;
    } rows[] = {
        {"empty after the cut", "", synced, 7, "could not be read", true},
        {"not an object", "[]", synced, 7, "is not an object", true},
        {"copy damaged as well", "", "{", 0, "could not be read", false},
        {"no copy", "{\"scan", std::nullopt, 0, "could not be read", false},
        {"readable", R"({"last_scan": null, "scan_count": 9})", synced, 9, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        const std::string& state = paths().STATE_PATH;
        const std::string copy = synced_copy_path(state);
        fs::create_directories(paths().DEFAULT_DATA_DIR);
        write_file(state, row.current);
        if (row.copy)
            write_file(copy, *row.copy);

        JSONStore store;
        EXPECT_EQ(store.state.at("scan_count").as_int64(), row.scan_count);
        const auto pending = store.unreadable.pending();
        if (*row.reason) {
            ASSERT_FALSE(pending.empty());
            EXPECT_EQ(pending[0].path, state);
            EXPECT_EQ(pending[0].reason, row.reason);
            EXPECT_EQ(pending[0].copy_in_use, row.copy_in_use ? copy : "");
        } else {
            EXPECT_TRUE(pending.empty());
        }

        store.log_event(record(1));
        store.persist_all();
        EXPECT_EQ(json::parse(read_file(state)).at("scan_count").as_int64(), row.scan_count + 1);
        EXPECT_EQ(read_file(copy), read_file(state));
        for (const auto& p : pending) {
            if (p.path == state) {
                EXPECT_EQ(read_file(p.backup), row.current);
            }
        }
    }
}

// The second name is a link to the very file, made in one step whatever stood there;
// where the file system has no links it is a copy.
TEST(SyncedCopyTest, TheSecondNameReplacesWhateverStoodThere) {
    TempHome::wipe();
    const std::string doc = TempHome::path() + "/doc.json";
    const std::string copy = doc + ".synced";
    write_file(doc, "version 1");
    write_file(copy, "older");
    write_file(copy + ".tmp", "left by a cut");
    ASSERT_TRUE(link_document(doc, copy, Durability::synced));
    EXPECT_EQ(read_file(copy), "version 1");
    EXPECT_TRUE(fs::equivalent(doc, copy));
    EXPECT_FALSE(file_exists(copy + ".tmp"));

    // A rename over the document frees nothing of the copy.
    save_json(doc, json::object{{"version", 2}}, Durability::cached);
    EXPECT_EQ(read_file(copy), "version 1");

    test::FsCallsOverride no_links;
    no_links.calls().link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    ASSERT_TRUE(link_document(doc, copy, Durability::synced));
    EXPECT_EQ(read_file(copy), read_file(doc));
    EXPECT_FALSE(fs::equivalent(doc, copy));
    EXPECT_EQ(mode_of(copy), 0600u);

    // Nothing of ours at the document: no copy, nothing changed.
    for (int links : {1, 0}) {
        SCOPED_TRACE(links ? "links" : "no links");
        if (links)
            no_links.calls().link = real_fs_calls().link;
        const std::string kept = read_file(copy);
        fs::remove(doc);
        EXPECT_FALSE(link_document(doc, copy, Durability::synced));
        fs::create_directory(doc);
        EXPECT_FALSE(link_document(doc, copy, Durability::synced));
        fs::remove(doc);
        fs::create_symlink(copy, doc);
        EXPECT_FALSE(link_document(doc, copy, Durability::cached));
        fs::remove(doc);
        EXPECT_EQ(read_file(copy), kept);
        EXPECT_FALSE(file_exists(copy + ".tmp"));
    }
}
