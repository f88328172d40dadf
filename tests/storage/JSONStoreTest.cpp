/*
 * Tests the JSON-backed store of five documents (peers, blocklist, policies, config, runtime
 * state) and its append-only event log, all kept under a temporary home that TempHome::wipe resets
 * before each case. Most cases wipe, construct a store, replace documents directly in memory, call
 * one operation, and compare compact serializations so that both content and member order are
 * checked. The constructor creates the folders, loads what it can and only records unusable files,
 * which persist_all or log_event later move aside beside the original. Shape errors and OS errors
 * are expected to leave memory and disk unchanged. File system calls are swapped through
 * FsCallsOverride, and a HangAlarm bounds reads of odd files.
 */
#include "storage/JSONStore.h"

#include "storage/DocumentFiles.h"
#include "support/ChildProcess.h"
#include "support/FsCalls.h"
#include "support/HangAlarm.h"
#include "support/Prerequisite.h"
#include "support/TempHome.h"
#include "system/OsError.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace velquor;
using test::file_exists;
using test::read_file;
using test::TempHome;
using test::write_file;

namespace {

// Compact text keeps member order, so comparing it checks order as well as content.
std::string compact(const json::value& v) {
    // Both sides of every comparison pass through this, so spacing in a test literal never
    // matters, only members, values and their order.
    return json::serialize(v);
}

ConnectionRecord make_rec(const std::string& remote_ip, const std::string& observed_at,
                          const std::string& state = "ESTAB", std::int64_t local_port = 612,
                          std::int64_t remote_port = 7654,
                          const std::string& local_ip = "192.0.2.10") {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = local_ip;
    r.local_port = local_port;
    r.remote_ip = remote_ip;
    r.remote_port = remote_port;
    r.state = state;
    r.pid = 812;
    r.process_name = "java";
    r.observed_at = observed_at;
    r.classification = "i2p_likely";
    // The merge must not read this: the store's answer counts.
    r.action = "redirect";
    return r;
}

// Only regular files count, so the folders the store's constructor creates do not; a result of 0
// shows that nothing was written.
std::size_t files_under(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

// T0 is earlier than T1 (10:00:01.5 against 10:00:05). Tests merge T1 first and then T0 to show
// that last_seen takes whatever comes last, not the later time.
const char* const T1 = "2024-05-01T10:00:05+00:00";
const char* const T0 = "2024-05-01T10:00:01.500000+00:00";

} // namespace

TEST(JSONStoreTest, FreshStoreWritesNothingThenFirstPersistWritesTheDefaultsExactly) {
    TempHome::wipe();
    // Construction creates the four folders but writes no file, as the next assertions check.
    JSONStore store;
    const Paths& p = paths();
    for (const auto& dir :
         {p.DEFAULT_BASE_DIR, p.DEFAULT_DATA_DIR, p.DEFAULT_LOG_DIR, p.DEFAULT_EXPORT_DIR})
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_EQ(files_under(p.DEFAULT_BASE_DIR), 0u);

    // The expected texts fix the saved format: two-space indent, one member per line, empty
    // containers written inline as {} or [], and no trailing newline.
    store.persist_all();
    const struct {
        std::string path;
        std::string text;
    } expected[] = {
        {p.PEERS_PATH, "{}"},
        {p.BLOCKLIST_PATH, "{\n  \"ips\": []\n}"},
        {p.POLICIES_PATH,
         "{\n  \"peer_actions\": {},\n  \"defaults\": {\n    \"unknown\": \"observe\"\n  }\n}"},
        {p.CONFIG_PATH, "{\n  \"app_name\": \"Velquor\",\n  \"app_version\": \"1.0.0\",\n"
                        "  \"scan_interval_sec\": 5,\n  \"only_i2p\": true,\n"
                        "  \"auto_save_events\": true,\n  \"kill_blocked_connections\": false,\n"
                        "  \"theme\": \"dark\"\n}"},
        {p.STATE_PATH, "{\n  \"last_scan\": null,\n  \"scan_count\": 0\n}"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(read_file(e.path), e.text) << e.path;
    // persist_all never writes the event log; only log_event appends to it.
    EXPECT_FALSE(file_exists(p.EVENTS_PATH));
    EXPECT_EQ(compact(JSONStore::default_config()), compact(store.config));
}

TEST(JSONStoreTest, LoadedDocumentReplacesItsDefaultWhole) {
    const std::string default_config_text =
        "{\n  \"app_name\": \"Velquor\",\n  \"app_version\": \"1.0.0\",\n"
        "  \"scan_interval_sec\": 5,\n  \"only_i2p\": true,\n"
        "  \"auto_save_events\": true,\n  \"kill_blocked_connections\": false,\n"
        "  \"theme\": \"dark\"\n}";
    // Each row gives the file text, what persist_all writes back, and whether the file counts as
    // unusable. An object replaces its default whole: a config holding only only_i2p is saved with
    // only that member, not merged with the defaults.
    const struct {
        std::string Paths::*path;
        std::string stored;
        std::string written_back;
        bool kept_aside; // unusable: the old file is moved beside the new one
    } rows[] = {
        {&Paths::CONFIG_PATH, R"({"only_i2p": false})", "{\n  \"only_i2p\": false\n}", false},
        {&Paths::CONFIG_PATH, "[]", default_config_text, true},
        {&Paths::BLOCKLIST_PATH, "{}", "{}", false},
        {&Paths::POLICIES_PATH, R"({"defaults": {"unknown": "block"}})",
         "{\n  \"defaults\": {\n    \"unknown\": \"block\"\n  }\n}", false},
        {&Paths::STATE_PATH, R"({"scan_count": 7})", "{\n  \"scan_count\": 7\n}", false},
        {&Paths::PEERS_PATH, "[1, 2]", "{}", true},
        {&Paths::PEERS_PATH, "{not json", "{}", true},
        {&Paths::PEERS_PATH, "\xef\xbb\xbf{}", "{}", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        TempHome::wipe();
        // The pointer to member picks which path of paths() this row writes to.
        const std::string& path = paths().*row.path;
        write_file(path, row.stored);
        JSONStore store;
        // The constructor only records an unusable file; the move aside happens during
        // persist_all, after which pending() is empty.
        ASSERT_EQ(store.unreadable.pending().size(), row.kept_aside ? 1u : 0u);
        store.persist_all();
        EXPECT_EQ(read_file(path), row.written_back);
        if (row.kept_aside) {
            EXPECT_TRUE(store.unreadable.pending().empty());
            bool found = false;
            for (const auto& entry :
                 std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
                const std::string name = entry.path().string();
                // rfind at position 0 is a prefix test; the kept copy is named path +
                // ".unreadable-" plus a suffix and must hold the original bytes unchanged.
                if (name.rfind(path + ".unreadable-", 0) == 0) {
                    found = true;
                    EXPECT_EQ(read_file(name), row.stored);
                }
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST(JSONStoreTest, ActionComesFromBlocklistThenPeerActionsThenObserve) {
    const struct {
        const char* blocklist;
        const char* policies;
        const char* ip;
        const char* action;
    } rows[] = {
        {R"({"ips": ["1.1.1.1"]})", R"({"peer_actions": {"1.1.1.1": "redirect"}})", "1.1.1.1",
         "block"},
        {R"({"ips": ["1.1.1.1"]})", R"({"peer_actions": {"2.2.2.2": "redirect"}})", "2.2.2.2",
         "redirect"},
        {R"({"ips": []})", R"({"peer_actions": {"2.2.2.2": "observe"}})", "2.2.2.2", "observe"},
        {R"({"ips": []})", R"({"peer_actions": {}, "defaults": {"unknown": "block"}})", "3.3.3.3",
         "observe"},
        {"{}", "{}", "1.1.1.1", "observe"},
        {R"({"ips": ["9.9.9.9", "1.1.1.1", "9.9.9.9"]})", "{}", "9.9.9.9", "block"},
        {R"({"ips": ["9.9.9.9", "1.1.1.1", "9.9.9.9"]})", "{}", "1.1.1.1", "block"},
        {R"({"ips": [5, null, "1.1.1.1"]})", "{}", "1.1.1.1", "block"},
        {R"({"ips": ["1.1.1.10"]})", "{}", "1.1.1.1", "observe"},
    };
    TempHome::wipe();
    // One store serves every row: the documents are swapped in memory and the lookup writes
    // nothing.
    JSONStore store;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.blocklist) + " " + row.policies + " " + row.ip);
        store.blocklist = json::parse(row.blocklist);
        store.policies = json::parse(row.policies);
        EXPECT_EQ(store.get_action_for_peer(row.ip), row.action);
    }
}

TEST(JSONStoreTest, SetActionRewritesBlocklistAsSortedSetAndKeepsPolicyPlaces) {
    const struct {
        const char* name;
        const char* blocklist;
        const char* policies;
        const char* ip;
        const char* action;
        const char* blocklist_after;
        const char* policies_after;
    } rows[] = {
        {"observe unblocks and sets the entry in place", R"({"ips":["1.1.1.1","2.2.2.2"]})",
         R"({"peer_actions":{"2.2.2.2":"redirect","3.3.3.3":"observe"},"defaults":{}})", "2.2.2.2",
         "observe", R"({"ips":["1.1.1.1"]})",
         R"({"peer_actions":{"2.2.2.2":"observe","3.3.3.3":"observe"},"defaults":{}})"},
        {"block again leaves the entry", R"({"ips":["1.1.1.1"]})",
         R"({"peer_actions":{"2.2.2.2":"observe"}})", "2.2.2.2", "block",
         R"({"ips":["1.1.1.1","2.2.2.2"]})", R"({"peer_actions":{"2.2.2.2":"observe"}})"},
        {"block of a blocked peer keeps one copy", R"({"ips":["2.2.2.2","2.2.2.2"]})", "{}",
         "2.2.2.2", "block", R"({"ips":["2.2.2.2"]})", "{}"},
        {"redirect of an unblocked peer still rewrites ips",
         R"({"ips":["9.9.9.9","10.0.0.2","10.0.0.20","10.0.0.2","10.0.0"]})",
         R"({"peer_actions":{"a":"observe"}})", "5.5.5.5", "redirect",
         R"({"ips":["10.0.0","10.0.0.2","10.0.0.20","9.9.9.9"]})",
         R"({"peer_actions":{"a":"observe","5.5.5.5":"redirect"}})"},
        {"order is by code point, not signed bytes", R"({"ips":["\u00e9.example","z.example"]})",
         "{}", "a.example", "block", R"({"ips":["a.example","z.example","\u00e9.example"]})", "{}"},
        {"missing members are added at the end", R"({"note":"x"})",
         R"({"defaults":{"unknown":"observe"}})", "5.5.5.5", "redirect", R"({"note":"x","ips":[]})",
         R"({"defaults":{"unknown":"observe"},"peer_actions":{"5.5.5.5":"redirect"}})"},
        {"missing ips on block", "{}", "{}", "5.5.5.5", "block", R"({"ips":["5.5.5.5"]})", "{}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        JSONStore store;
        store.blocklist = json::parse(row.blocklist);
        store.policies = json::parse(row.policies);
        // The call also saves: both changed documents must read back from disk as they are in
        // memory.
        store.set_action_for_peer(row.ip, row.action);
        EXPECT_EQ(compact(store.blocklist), compact(json::parse(row.blocklist_after)));
        EXPECT_EQ(compact(store.policies), compact(json::parse(row.policies_after)));
        EXPECT_EQ(compact(json::parse(read_file(paths().BLOCKLIST_PATH))),
                  compact(store.blocklist));
        EXPECT_EQ(compact(json::parse(read_file(paths().POLICIES_PATH))), compact(store.policies));
        // The state file exists afterwards as well, so the save is not limited to the two changed
        // documents.
        EXPECT_TRUE(file_exists(paths().STATE_PATH));
    }
}

TEST(JSONStoreTest, SetActionKeepsTheChangeInMemoryWhenTheSaveFails) {
    TempHome::wipe();
    JSONStore store;
    // A folder at the peers path makes the save fail, which shows that the save
    // set_action_for_peer performs includes the peers document.
    fs::create_directories(paths().PEERS_PATH);
    EXPECT_THROW(store.set_action_for_peer("1.1.1.1", "block"), OsError);
    // The change stays in memory even though the save threw, so a later persist_all, once the
    // folder is gone, still writes it.
    EXPECT_EQ(compact(store.blocklist), R"({"ips":["1.1.1.1"]})");
    fs::remove(paths().PEERS_PATH);
    store.persist_all();
    EXPECT_EQ(compact(json::parse(read_file(paths().BLOCKLIST_PATH))), R"({"ips":["1.1.1.1"]})");
}

// Each merge adds 1 to hit_count and sets first_seen only once. states and ports keep first-seen
// order without duplicates, and action and blocked come from the blocklist and policies at merge
// time, never from the record's own action.
TEST(JSONStoreTest, UpdatePeerMergesInOrderAndLetsLastSeenMoveBack) {
    TempHome::wipe();
    JSONStore store;
    const std::string ip = "198.51.100.7";

    PeerRecord first = store.update_peer(make_rec(ip, T1));
    EXPECT_EQ(first.hit_count, 1);
    EXPECT_EQ(first.first_seen, T1);

    // T0 is earlier than the stored last_seen T1, yet it replaces it: no maximum is taken.
    PeerRecord second = store.update_peer(make_rec(ip, T0));
    EXPECT_EQ(second.hit_count, 2);
    EXPECT_EQ(second.first_seen, T1);
    EXPECT_EQ(second.last_seen, T0);

    // With the peer now in ips, the third merge records action "block" and blocked true.
    store.blocklist = json::parse(R"({"ips":["198.51.100.7"]})");
    PeerRecord third = store.update_peer(make_rec(ip, T1, "TIME-WAIT", 613, 7654));
    EXPECT_EQ(compact(store.peers),
              std::string(R"({"198.51.100.7":{"ip":"198.51.100.7","first_seen":")") + T1 +
                  R"(","last_seen":")" + T1 +
                  R"(","states":["ESTAB","TIME-WAIT"],"local_ports":[612,613],)"
                  R"("remote_ports":[7654],"hit_count":3,"action":"block","blocked":true,)"
                  R"("notes":""}})");
    EXPECT_EQ(compact(third.to_json()), compact(store.peers.at(ip)));
    // Merging changes memory only; no peers file appears until a save.
    EXPECT_FALSE(file_exists(paths().PEERS_PATH));

    store.blocklist = json::parse(R"({"ips":[]})");
    store.policies = json::parse(R"({"peer_actions":{"198.51.100.7":"redirect"}})");
    // Unblocked, the peer takes "redirect" from peer_actions; ESTAB is already listed so states
    // stays the same, and 7655 is appended after 7654.
    PeerRecord fourth = store.update_peer(make_rec(ip, T0, "ESTAB", 612, 7655));
    EXPECT_EQ(fourth.action, "redirect");
    EXPECT_FALSE(fourth.blocked);
    EXPECT_EQ(fourth.states, (std::vector<std::string>{"ESTAB", "TIME-WAIT"}));
    EXPECT_EQ(fourth.remote_ports, (std::vector<std::int64_t>{7654, 7655}));
}

TEST(JSONStoreTest, WildcardRemoteMergesUnderLocalAddress) {
    const struct {
        const char* remote;
        const char* local;
    } rows[] = {{"0.0.0.0", "0.0.0.0"}, {"::", "::1"}, {"*", "*"}, {"0.0.0.0", "192.0.2.10"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.remote);
        TempHome::wipe();
        JSONStore store;
        store.update_peer(make_rec(row.remote, T1, "LISTEN", 7657, 0, row.local));
        ASSERT_EQ(store.peers.get_object().size(), 1u);
        ASSERT_TRUE(store.peers.get_object().contains(row.local));
        EXPECT_EQ(store.peers.at(row.local).at("ip"), row.local);
    }
}

// Each of these falsy stored values counts as no peer: the merge starts fresh with hit_count 1 and
// first_seen T1, and the new entry takes the old one's place, second of three.
TEST(JSONStoreTest, FalsyStoredPeerIsReplacedByANewPeerInItsPlace) {
    PeerRecord other;
    other.ip = "a";
    other.first_seen = other.last_seen = T0;
    other.states = {"ESTAB"};
    other.hit_count = 9;
    other.action = "observe";
    for (const char* falsy : {"{}", "null", "0", "0.0", "\"\"", "[]", "false"}) {
        SCOPED_TRACE(falsy);
        TempHome::wipe();
        JSONStore store;
        store.peers = json::object{
            {"a", other.to_json()}, {"198.51.100.7", json::parse(falsy)}, {"c", other.to_json()}};
        PeerRecord p = store.update_peer(make_rec("198.51.100.7", T1));
        EXPECT_EQ(p.hit_count, 1);
        EXPECT_EQ(p.first_seen, T1);
        const json::object& peers = store.peers.get_object();
        ASSERT_EQ(peers.size(), 3u);
        // begin() + 1 checks the position, not just the presence, of the replaced entry.
        EXPECT_EQ((peers.begin() + 1)->key(), "198.51.100.7");
        EXPECT_EQ(compact((peers.begin() + 1)->value()), compact(p.to_json()));
    }
}

// Stored members may come in any order; the merged entry is written in the declared order ip,
// first_seen, last_seen, states, local_ports, remote_ports, hit_count, action, blocked, notes. A
// missing notes becomes "", a stored block is replaced by the current lookup ("observe"), and
// first_seen is kept even when it is no timestamp ("y").
TEST(JSONStoreTest, StoredPeerIsReadInAnyOrderAndWrittenInDeclaredOrder) {
    const struct {
        const char* stored;
        const char* merged;
    } rows[] = {
        {R"({"notes":"relay","blocked":true,"hit_count":4,"action":"block","remote_ports":[1],)"
         R"("local_ports":[612],"states":["SYN-SENT"],"last_seen":"2030-01-01T00:00:00+00:00",)"
         R"("first_seen":"2024-01-01T00:00:00+00:00","ip":"198.51.100.70"})",
         R"({"ip":"198.51.100.70","first_seen":"2024-01-01T00:00:00+00:00",)"
         R"("last_seen":"2024-05-01T10:00:05+00:00","states":["SYN-SENT","ESTAB"],)"
         R"("local_ports":[612],"remote_ports":[1,7654],"hit_count":5,"action":"observe",)"
         R"("blocked":false,"notes":"relay"})"},
        {R"({"blocked":false,"hit_count":1,"action":"observe","remote_ports":[7654],)"
         R"("local_ports":[612],"states":["ESTAB"],"last_seen":"x","first_seen":"y","ip":"z"})",
         R"({"ip":"z","first_seen":"y","last_seen":"2024-05-01T10:00:05+00:00",)"
         R"("states":["ESTAB"],"local_ports":[612],"remote_ports":[7654],"hit_count":2,)"
         R"("action":"observe","blocked":false,"notes":""})"},
    };
    for (const auto& row : rows) {
        TempHome::wipe();
        JSONStore store;
        store.peers = json::object{{"198.51.100.7", json::parse(row.stored)}};
        store.update_peer(make_rec("198.51.100.7", T1));
        EXPECT_EQ(compact(store.peers.at("198.51.100.7")), compact(json::parse(row.merged)));
    }
}

// The valid base has no notes member, so notes is optional. Conversion fails on a non-object, a
// missing required member, an unknown member, or a member of the wrong type, and the error names
// the peers document and the key.
TEST(JSONStoreTest, UnconvertibleStoredPeerFailsBeforeAnyChange) {
    const json::value valid =
        json::parse(R"({"ip":"p","first_seen":"a","last_seen":"b","states":[],"local_ports":[],)"
                    R"("remote_ports":[],"hit_count":1,"action":"observe","blocked":false})");
    // A null value removes the key from the copy; any other text is parsed and set as that key's
    // value.
    const auto with = [&](const char* key, const char* value) {
        json::value v = valid;
        if (value)
            v.get_object()[key] = json::parse(value);
        else
            v.get_object().erase(key);
        return v;
    };
    const json::value rows[] = {
        json::parse("1"),           json::parse("true"),         json::parse("\"text\""),
        json::parse("[1]"),         with("hit_count", nullptr),  with("color", "\"red\""),
        with("hit_count", "\"4\""), with("states", "\"ESTAB\""),
    };
    for (const auto& stored : rows) {
        SCOPED_TRACE(compact(stored));
        TempHome::wipe();
        JSONStore store;
        store.peers = json::object{{"198.51.100.7", stored}};
        const std::string before = compact(store.peers);
        try {
            store.update_peer(make_rec("198.51.100.7", T1));
            ADD_FAILURE() << "no failure";
        } catch (const PeerRecordError& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("peers document: \"198.51.100.7\""));
        }
        // The failure comes before any change: the peers document serializes exactly as before.
        EXPECT_EQ(compact(store.peers), before);
    }
}

// Each log_event appends the record's JSON to the events array in call order, adds 1 to
// scan_count, sets last_scan to a timestamp with a +00:00 offset and saves the state document; the
// peers document is not written.
TEST(JSONStoreTest, LogEventAppendsAndCountsEachRecord) {
    TempHome::wipe();
    JSONStore store;
    std::vector<ConnectionRecord> recs;
    for (std::int64_t port : {7654, 7655, 7656})
        recs.push_back(make_rec("198.51.100.7", T1, "ESTAB", 612, port));
    for (const auto& r : recs)
        store.log_event(r);

    json::value events = json::parse(read_file(paths().EVENTS_PATH));
    ASSERT_TRUE(events.is_array());
    ASSERT_EQ(events.get_array().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(compact(events.get_array()[i]), compact(recs[i].to_json()));
    json::value saved = json::parse(read_file(paths().STATE_PATH));
    EXPECT_EQ(saved.at("scan_count"), 3);
    ASSERT_TRUE(saved.at("last_scan").is_string());
    EXPECT_THAT(std::string(saved.at("last_scan").get_string()), testing::EndsWith("+00:00"));
    EXPECT_EQ(compact(saved), compact(store.state));
    EXPECT_FALSE(file_exists(paths().PEERS_PATH));
}

// The stored scan_count is read as a whole number before 1 is added. Missing counts as 0; text may
// have surrounding whitespace, one sign and leading zeros; numbers are truncated toward zero, so
// 7.9 gives 7 + 1 = 8, -2.5 gives -1 and -0.5 gives 0 + 1 = 1. 9223372036854775806 is the largest
// that still leaves room for the increment.
TEST(JSONStoreTest, LogEventTakesScanCountAsAWholeNumber) {
    const struct {
        std::optional<const char*> stored; // none: member missing
        std::int64_t next;
    } rows[] = {
        {std::nullopt, 1},
        {"0", 1},
        {"\"41\"", 42},
        {"\" 41\\n\"", 42},
        {"\"-7\"", -6},
        {"\"+5\"", 6},
        {"\"007\"", 8},
        {"7.9", 8},
        {"-2.5", -1},
        {"-0.5", 1},
        {"1e3", 1001},
        {"12", 13},
        {"9223372036854775806", 9223372036854775807},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored.value_or("(missing)"));
        TempHome::wipe();
        JSONStore store;
        // The whole state is replaced so that the missing-member row really has no scan_count.
        store.state = json::object{{"last_scan", nullptr}};
        if (row.stored)
            store.state.get_object()["scan_count"] = json::parse(*row.stored);
        store.log_event(make_rec("198.51.100.7", T1));
        const json::value& count = store.state.at("scan_count");
        // Whatever the stored form (text, double, integer), the new count is stored as a 64-bit
        // integer.
        ASSERT_TRUE(count.is_int64());
        EXPECT_EQ(count.get_int64(), row.next);
        EXPECT_EQ(compact(json::parse(read_file(paths().STATE_PATH))), compact(store.state));
    }
}

// None of these yields a whole number that can take 1 more: null, booleans, containers, empty or
// non-integer text, 1e300, the 64-bit maximum, values beyond 64 bits and more than one sign. The
// event is appended and last_scan is set first; only then does the count fail, so scan_count keeps
// its stored value and no state file is written.
TEST(JSONStoreTest, LogEventWithAnUncountableScanCountFailsAfterTheAppend) {
    for (const char* stored :
         {"null", "true", "\"abc\"", "\"4.5\"", "\"\"", "\"1 2\"", "[]", "{}", "1e300",
          "9223372036854775807", "18446744073709551615", "\"99999999999999999999\"",
          // One sign at most: these are no decimal whole numbers.
          "\"+-41\"", "\"-+41\"", "\"--41\"", "\"++41\"", "\"+ 41\""}) {
        SCOPED_TRACE(stored);
        TempHome::wipe();
        JSONStore store;
        store.state = json::object{{"last_scan", nullptr}, {"scan_count", json::parse(stored)}};
        EXPECT_THROW(store.log_event(make_rec("198.51.100.7", T1)), DocumentShapeError);
        EXPECT_EQ(json::parse(read_file(paths().EVENTS_PATH)).get_array().size(), 1u);
        EXPECT_TRUE(store.state.at("last_scan").is_string());
        EXPECT_EQ(compact(store.state.at("scan_count")), compact(json::parse(stored)));
        EXPECT_FALSE(file_exists(paths().STATE_PATH));
    }
}

// Each operation checks the shapes of the documents it reads before changing anything. The error
// text names the document and the problem, every document stays as it was, and no file is written.
// A merge reads the blocklist and policies as well as the peers.
TEST(JSONStoreTest, DocumentOfAnotherShapeFailsWithItsNameAndChangesNothing) {
    using Op = std::function<void(JSONStore&)>;
    const Op get = [](JSONStore& s) { s.get_action_for_peer("1.2.3.4"); };
    const Op merge = [](JSONStore& s) { s.update_peer(make_rec("1.2.3.4", T1)); };
    const Op block = [](JSONStore& s) { s.set_action_for_peer("1.2.3.4", "block"); };
    const Op observe = [](JSONStore& s) { s.set_action_for_peer("1.2.3.4", "observe"); };
    const Op log = [](JSONStore& s) { s.log_event(make_rec("1.2.3.4", T1)); };
    const struct {
        json::value JSONStore::*doc;
        const char* value;
        Op op;
        const char* message;
    } rows[] = {
        {&JSONStore::peers, "[]", merge, "peers document: top level is not an object"},
        {&JSONStore::peers, "null", merge, "peers document: top level is not an object"},
        {&JSONStore::blocklist, "[]", get, "blocklist document: top level is not an object"},
        {&JSONStore::blocklist, "[]", merge, "blocklist document: top level is not an object"},
        {&JSONStore::blocklist, R"({"ips":"1.2.3.4"})", get,
         "blocklist document: \"ips\" is not an array"},
        {&JSONStore::blocklist, R"({"ips":"1.2.3.4"})", observe,
         "blocklist document: \"ips\" is not an array"},
        {&JSONStore::blocklist, R"({"ips":["1.1.1.1",5]})", block,
         "blocklist document: an element of \"ips\" is not text"},
        {&JSONStore::blocklist, R"({"ips":[["1.2.3.4"]]})", observe,
         "blocklist document: an element of \"ips\" is not text"},
        {&JSONStore::policies, "\"x\"", observe, "policies document: top level is not an object"},
        {&JSONStore::policies, "\"x\"", get, "policies document: top level is not an object"},
        {&JSONStore::policies, R"({"peer_actions":[]})", get,
         "policies document: \"peer_actions\" is not an object"},
        {&JSONStore::policies, R"({"peer_actions":null})", observe,
         "policies document: \"peer_actions\" is not an object"},
        {&JSONStore::policies, R"({"peer_actions":{"1.2.3.4":7}})", merge,
         "policies document: the action of \"1.2.3.4\" in \"peer_actions\" is not text"},
        {&JSONStore::state, "[]", log, "runtime state document: top level is not an object"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        TempHome::wipe();
        JSONStore store;
        store.*row.doc = json::parse(row.value);
        // Concatenating all five documents catches a change to any of them, not just the one the
        // row broke.
        const auto snapshot = [&] {
            return compact(store.peers) + compact(store.blocklist) + compact(store.policies) +
                   compact(store.config) + compact(store.state);
        };
        const std::string before = snapshot();
        try {
            row.op(store);
            ADD_FAILURE() << "no failure";
        } catch (const DocumentShapeError& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(files_under(paths().DEFAULT_BASE_DIR), 0u);
    }
}

// persist_all writes peers, blocklist, policies, config and state in that order and stops at the
// first that fails. Earlier files exist, later ones are absent, and once the obstacle is removed a
// second call writes all five.
TEST(JSONStoreTest, PersistAllStopsAtTheFirstDocumentThatCannotBeWritten) {
    const Paths& p = paths();
    const std::vector<std::string> order = {p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH,
                                            p.CONFIG_PATH, p.STATE_PATH};
    for (std::size_t failing = 0; failing < order.size(); ++failing) {
        SCOPED_TRACE(order[failing]);
        TempHome::wipe();
        JSONStore store;
        // A directory where the file belongs makes its rename fail.
        fs::create_directories(order[failing]);
        EXPECT_THROW(store.persist_all(), OsError);
        for (std::size_t i = 0; i < failing; ++i)
            EXPECT_TRUE(fs::is_regular_file(order[i])) << order[i];
        EXPECT_TRUE(fs::is_directory(order[failing]));
        for (std::size_t i = failing + 1; i < order.size(); ++i)
            EXPECT_FALSE(file_exists(order[i])) << order[i];

        // Removing the folder shows the failure left the store able to save.
        fs::remove(order[failing]);
        store.persist_all();
        for (const auto& path : order)
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
}

// Peers are merged into for months: memory that a merge frees must serve the next one,
// so the document grows only with what it holds.
TEST(JSONStoreTest, PeersMergedOverAndOverTakeNoMoreMemory) {
    TempHome::wipe();
    JSONStore store;
    // Each round merges the same 200 peers with a timestamp whose seconds digit is round % 10, so
    // last_seen changes but keeps its length.
    const auto merge_round = [&](int round) {
        for (int i = 0; i < 200; ++i)
            store.update_peer(
                make_rec("198.51.100." + std::to_string(i),
                         "2024-05-01T10:00:0" + std::to_string(round % 10) + ".5+00:00"));
    };
    merge_round(0);
    merge_round(1);
    // Two rounds set the baseline; the 298 further rounds must reserve no more than this.
    const std::size_t settled = store.peers_bytes_reserved();
    ASSERT_GT(settled, 0u);
    for (int round = 2; round < 300; ++round)
        merge_round(round);
    EXPECT_EQ(store.peers_bytes_reserved(), settled);
    EXPECT_EQ(store.peers.as_object().size(), 200u);
    // Rounds 0 to 299 merge each peer once, so hit_count is 300.
    EXPECT_EQ(store.peers.at("198.51.100.7").at("hit_count"), 300);

    // A document cut off inside a peer: what the reader had made is given back to the
    // pool it came from (a mix-up there corrupts the heap, which sanitizers catch).
    TempHome::wipe();
    // The text stops inside the states array, so reading fails part way.
    write_file(paths().PEERS_PATH, R"({"198.51.100.1": {"ip": "198.51.100.1", "states": [)");
    {
        JSONStore cut;
        // The cut document loads as an empty peers object, and merging into it afterwards still
        // works.
        EXPECT_EQ(compact(cut.peers), "{}");
        cut.update_peer(make_rec("198.51.100.1", T1));
        EXPECT_EQ(cut.peers.as_object().size(), 1u);
    }
    TempHome::wipe();

    // A loaded document lands in the same pool, and reads back as written.
    store.persist_all();
    JSONStore loaded;
    // The freshly loaded peers already reserve pool bytes, so loading uses the same pool as
    // merging.
    EXPECT_GT(loaded.peers_bytes_reserved(), 0u);
    EXPECT_EQ(compact(loaded.peers), compact(store.peers));
}

namespace {

// The backups kept beside path.
std::vector<std::string> kept_beside(const std::string& path) {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string name = entry.path().string();
        // rfind at position 0 is a prefix test on the full path, so only copies of this path
        // match, not those of a file sharing its folder.
        if (name.rfind(path + ".unreadable-", 0) == 0)
            kept.push_back(name);
    }
    return kept;
}

// Binds a Unix stream socket at path and returns whether the bind succeeded. False also covers a
// path too long for sun_path and a failed socket call.
bool bind_socket_at(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit together with its terminating zero byte, hence >= rather than >.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Closing the descriptor leaves the socket file in place, which is what the test needs at the
    // document path.
    if (fd >= 0)
        ::close(fd);
    return bound;
}

} // namespace

// A FIFO would block the reader (and the worker with the state lock); an endless device
// would be read forever. Only a regular file is read; anything else is kept aside.
TEST(JSONStoreTest, OddFilesAtADocumentPathAreKeptAsideAndTheNextSaveWorks) {
    // make returns false when the odd file cannot be created here. A link to a regular document is
    // followed and read as usual, while a link to an endless device is kept aside, so what counts
    // is the type reached through the link.
    const struct {
        const char* name;
        std::function<bool(const std::string&)> make; // false: cannot be made here
        bool kept_aside;
    } rows[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, true},
        {"socket", bind_socket_at, true},
        {"folder", [](const std::string& p) { return fs::create_directories(p + "/inner"); }, true},
        {"link to an endless device",
         [](const std::string& p) {
             fs::create_symlink("/dev/zero", p);
             return true;
         },
         true},
        // Needs root, as CI has (a user namespace may not make one).
        {"device node",
         [](const std::string& p) {
             return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
         },
         true},
        {"link to a document",
         [](const std::string& p) {
             // The events log gets an array and other documents an object, so the linked file is a
             // valid document of its kind.
             write_file(p + "-real", p == paths().EVENTS_PATH ? "[]" : "{}");
             fs::create_symlink(p + "-real", p);
             return true;
         },
         false},
    };
    const Paths& p = paths();
    for (const std::string* target : {&p.PEERS_PATH, &p.EVENTS_PATH}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(*target + ": " + row.name);
            TempHome::wipe();
            // Without the folders, the odd file could not be placed at the document path.
            ensure_dirs();
            // When prerequisite_missing(why) returns true the case is reported as a failure;
            // either way the row is skipped. The errno text tells why the call failed.
            if (!row.make(*target)) {
                const std::string why = std::string("a ") + row.name + " at a document path (" +
                                        std::strerror(errno) + ")";
                if (test::prerequisite_missing(why))
                    ADD_FAILURE() << why << " cannot be made";
                continue;
            }
            // The type is taken without following links before the store starts, so it can be
            // compared with the kept copy.
            const fs::file_type odd = fs::symlink_status(*target).type();
            // A read that waited on the FIFO, or read the device forever, would never end.
            test::HangAlarm bound(*target + ": " + row.name);
            JSONStore store;
            // Every odd file is recorded with the same reason, "could not be read".
            ASSERT_EQ(store.unreadable.pending().size(), row.kept_aside ? 1u : 0u);
            if (row.kept_aside) {
                EXPECT_EQ(store.unreadable.pending()[0].reason, "could not be read");
            }

            // The peers path is repaired by persist_all and the events path by log_event, which
            // starts a fresh array holding just this event.
            if (target == &p.PEERS_PATH) {
                store.persist_all();
                EXPECT_EQ(read_file(*target), "{}");
            } else {
                store.log_event(make_rec("198.51.100.7", T1));
                EXPECT_EQ(json::parse(read_file(*target)).as_array().size(), 1u);
            }
            // Afterwards the path holds a regular file even in the linked-document row: the save
            // replaces the link itself.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*target)));
            const std::vector<std::string> kept = kept_beside(*target);
            ASSERT_EQ(kept.size(), row.kept_aside ? 1u : 0u);
            if (row.kept_aside) {
                // The kept copy has the odd file's own type, so it was moved aside, not copied.
                EXPECT_EQ(fs::symlink_status(kept[0]).type(), odd);
            }
        }
    }
}

namespace {

// Read by the overridden link and rename calls; a global because those lambdas capture nothing.
bool g_links_refused = false;

} // namespace

// On NFS and many FUSE file systems RENAME_NOREPLACE fails with EINVAL. The save goes on
// whether or not a copy can be kept, and later documents and events are written.
TEST(JSONStoreTest, AKeepAsideThatTheFileSystemRefusesNeverStopsTheSave) {
    // The override replaces the store's file system calls for the scope of this test. The
    // no-replace rename always fails with EINVAL, so keeping a copy has to fall back to link.
    test::FsCallsOverride fs_override;
    FileSystemCalls& calls = fs_override.calls();
    calls.rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    // When refused, link fails with EPERM, so that route to a backup name is closed too.
    calls.link = [](const char* from, const char* to) {
        if (!g_links_refused)
            return real_fs_calls().link(from, to);
        errno = EPERM;
        return -1;
    };
    // Every way to a backup name fails as well; the documents' own renames work.
    calls.rename = [](const char* from, const char* to) {
        // Only renames to a ".unreadable-" name are refused; the documents' own renames still
        // reach the real call.
        if (g_links_refused && std::strstr(to, ".unreadable-")) {
            errno = EPERM;
            return -1;
        }
        return real_fs_calls().rename(from, to);
    };
    const Paths& p = paths();
    for (const bool refused : {false, true}) {
        for (const std::string* target : {&p.PEERS_PATH, &p.EVENTS_PATH}) {
            SCOPED_TRACE(*target + (refused ? ": no copy possible" : ": links"));
            g_links_refused = refused;
            TempHome::wipe();
            // The same unreadable text goes to either target; the events log is then unusable just
            // as the peers document is.
            write_file(*target, "{not json");
            JSONStore store;
            std::vector<std::string> lines;
            // on_not_kept receives one line for each file of which no copy could be kept.
            store.unreadable.on_not_kept = [&](const std::string& line) { lines.push_back(line); };

            // Two rounds show that saves and appends go on working, and that the refusal is
            // reported only once.
            for (int round = 0; round < 2; ++round) {
                EXPECT_NO_THROW(store.persist_all());
                EXPECT_NO_THROW(store.log_event(make_rec("198.51.100.7", T1)));
            }
            for (const auto& path :
                 {p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH, p.CONFIG_PATH, p.STATE_PATH})
                EXPECT_TRUE(fs::is_regular_file(path)) << path;
            EXPECT_EQ(json::parse(read_file(p.EVENTS_PATH)).as_array().size(), 2u);
            // Both appends counted, so scan_count is 2 in spite of the refused copy.
            EXPECT_EQ(store.state.as_object().at("scan_count"), 2);
            const std::vector<std::string> kept = kept_beside(*target);
            if (refused) {
                EXPECT_TRUE(kept.empty());
                ASSERT_EQ(lines.size(), 1u);
                // The line starts with the path and the errno text of EPERM, which is [Errno 1].
                EXPECT_EQ(lines[0].rfind(*target + ": no copy could be kept ([Errno 1] ", 0), 0u)
                    << lines[0];
            } else {
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(read_file(kept[0]), "{not json");
                EXPECT_TRUE(lines.empty());
            }
        }
    }
    // Reset so that the flag does not outlast this test.
    g_links_refused = false;
}

namespace {

// Root passes every permission check; without these two capabilities it meets the modes
// of its own files as their owner does, so that a test can show "permission denied".
bool drop_permission_override() {
    // Version 3 of the header, with pid 0 meaning the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    // False on any failure, so that the caller can report it.
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

// A log folder that cannot be searched (EACCES on the event log's status) does not stop
// the start: the event log is the first append's business, which fails and says why.
TEST(JSONStoreTest, AnEventLogThatCannotBeLookedAtDoesNotStopTheStart) {
    // Mode 0 on the log folder, once the capabilities are dropped, makes looking at the event log
    // fail with EACCES. The constructor still succeeds and keeps nothing aside; log_event throws
    // an OsError naming the log path, and persist_all still saves, as its documents are not in the
    // log folder.
    TempHome::wipe();
    ensure_dirs();
    write_file(paths().EVENTS_PATH, "[]");
    const std::string seen = test::output_of([] {
        // If either step fails, this different text is returned and the comparison below fails
        // with it.
        if (::chmod(paths().DEFAULT_LOG_DIR.c_str(), 0) != 0 || !drop_permission_override())
            return std::string("cannot take the right to search the log folder");
        std::string out;
        try {
            JSONStore store;
            out +=
                "started, " + std::to_string(store.unreadable.pending().size()) + " kept aside\n";
            try {
                store.log_event(make_rec("198.51.100.7", T1));
                out += "logged\n";
            } catch (const OsError& e) {
                out += std::string("log_event: ") + e.what() + "\n";
            }
            store.persist_all();
            out += "saved\n";
        } catch (const std::exception& e) {
            out += std::string("failed: ") + e.what() + "\n";
        }
        return out;
    });
    ::chmod(paths().DEFAULT_LOG_DIR.c_str(), 0700);
    EXPECT_EQ(seen, "started, 0 kept aside\nlog_event: [Errno 13] Permission denied: '" +
                        paths().EVENTS_PATH + "'\nsaved\n");
    // The failed append left the log file exactly as written before the test.
    EXPECT_EQ(read_file(paths().EVENTS_PATH), "[]");
}
