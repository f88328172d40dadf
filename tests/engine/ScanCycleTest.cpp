/*
 * Runs single scan cycles through scan_once on the test thread, with no worker, against a fake ss
 * on PATH. The tests check the order of UI events, the records index, the saved JSON documents and
 * event log, kill enforcement through pidfds on real sleep children, the once-per-run
 * hidden-owners notice, how a failing record or save is reported, and the file system calls that
 * put a finished cycle on disk. Documents are written before make_engine because the store loads
 * them when the engine is built. File system hooks that must leave loading alone are installed
 * after it.
 */
#include "EngineHarness.h"

#include "storage/DocumentFiles.h"
#include "support/ChildProcess.h"
#include "support/FsCalls.h"
#include "support/TempHome.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

using ScanCycleTest = EngineHarness;
using Strings = std::vector<std::string>;

// Parses a whole document from disk, so each check sees what was saved rather than the engine's
// memory.
json::value document(const std::string& path) {
    return json::parse(read_file(path));
}

Strings index_keys(const RecordsIndex& index) {
    Strings keys;
    for (const auto& [key, rec] : index.entries())
        keys.push_back(key);
    return keys;
}

Strings index_actions(const RecordsIndex& index) {
    Strings actions;
    for (const auto& [key, rec] : index.entries())
        actions.push_back(rec.action);
    return actions;
}

// The event log is not among these five; it exists only once a record has been logged.
void expect_five_documents() {
    const Paths& p = paths();
    for (const auto& path :
         {p.CONFIG_PATH, p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH, p.STATE_PATH})
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

// A non-java owner on port 22. Five lines give "scan_complete: 4", which shows it is not counted.
const std::string SSHD_LINE =
    "tcp   ESTAB 0      0    192.0.2.10:22   203.0.113.5:50022  users:((\"sshd\",pid=1290,fd=4))\n";

TEST_F(ScanCycleTest, BlockedPeersLogInRecordOrderBeforeScanCompleteInEveryCycle) {
    write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7", "198.51.100.9"]})");
    tool.install("ss", ss_line("198.51.100.9", 601) + ss_line("198.51.100.8", 602) + SSHD_LINE +
                           ss_line("198.51.100.7", 603) + ss_line("198.51.100.9", 604));
    MonitorEngine& e = make_engine();

    // Only the three records of blocked peers are logged, in listing order, and all before the
    // cycle's completion.
    const Strings expected = {
        "log: 198.51.100.9: block policy logged only",
        "log: 198.51.100.7: block policy logged only",
        "log: 198.51.100.9: block policy logged only",
        "scan_complete: 4",
    };
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        e.scan_once();
        EXPECT_EQ(take_all(), expected);
    }

    EXPECT_EQ(index_keys(e.records_index),
              (Strings{ss_key("198.51.100.9", 601), ss_key("198.51.100.8", 602),
                       ss_key("198.51.100.7", 603), ss_key("198.51.100.9", 604)}));
    // The action follows the blocklist: the two .9 records and the .7 record block, and .8
    // observes.
    EXPECT_EQ(index_actions(e.records_index), (Strings{"block", "observe", "block", "block"}));

    // The event log carries the action in force, record by record, cycle after cycle.
    const json::array log = document(paths().EVENTS_PATH).as_array();
    // Two cycles of four records each; the index keeps four entries while the log keeps every
    // sighting.
    ASSERT_EQ(log.size(), 8u);
    const Strings remotes = {"198.51.100.9", "198.51.100.8", "198.51.100.7", "198.51.100.9"};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].at("remote_ip").as_string(), remotes[i % 4]) << i;
        EXPECT_EQ(log[i].at("action").as_string(), index_actions(e.records_index)[i % 4]) << i;
    }
    // scan_count grows by one per logged record, 2 cycles × 4 = 8, as the logging rows below also
    // show.
    EXPECT_EQ(document(paths().STATE_PATH).at("scan_count"), 8);
}

TEST_F(ScanCycleTest, CycleWithoutRecordsSavesEveryDocumentAndReportsZero) {
    const struct {
        const char* name;
        bool tool_present;
    } rows[] = {{"tool prints nothing", true}, {"no listing tool on PATH", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        if (row.tool_present)
            tool.install("ss", "");
        else
            tool.remove("ss");
        MonitorEngine& e = make_engine();

        e.scan_once();

        EXPECT_EQ(take_all(), Strings{"scan_complete: 0"});
        expect_five_documents();
        // With no records, no event log is created.
        EXPECT_FALSE(file_exists(paths().EVENTS_PATH));
        EXPECT_TRUE(e.records_index.empty());
    }
}

TEST_F(ScanCycleTest, IndexKeepsPlacesAcrossCyclesAndAStateChangeAddsAnEntry) {
    tool.install("ss", ss_line("198.51.100.7", 612) + ss_line("198.51.100.8", 613));
    MonitorEngine& e = make_engine();
    e.scan_once();
    {
        std::lock_guard lock(e.state_lock);
        // Blocked between the cycles, so only the second cycle's sighting of .8 carries the block.
        e.store.set_action_for_peer("198.51.100.8", "block");
    }
    // The order is swapped and .7 moves to TIME-WAIT. State is part of the key, so that sighting
    // becomes a third entry at the end.
    tool.set_output("ss", ss_line("198.51.100.8", 613) + ss_line("198.51.100.7", 612, "TIME-WAIT"));

    e.scan_once();

    EXPECT_EQ(index_keys(e.records_index),
              (Strings{ss_key("198.51.100.7", 612), ss_key("198.51.100.8", 613),
                       ss_key("198.51.100.7", 612, "TIME-WAIT")}));
    // The second entry holds the newer record, with the action of its own cycle; the
    // first was not seen again and keeps its first sighting.
    EXPECT_EQ(index_actions(e.records_index), (Strings{"observe", "block", "observe"}));
    // Both stamps share one fixed format, so text order is time order. The refiled entry is later
    // than the one not seen again.
    EXPECT_LT(e.records_index.record(0).observed_at, e.records_index.record(1).observed_at);
    EXPECT_EQ(e.records_index.position_of(ss_key("198.51.100.8", 613)), 1u);
}

TEST_F(ScanCycleTest, AutoSaveEventsDecidesEventLoggingAndNothingElse) {
    const struct {
        const char* config;
        bool logged;
    } rows[] = {
        {R"({"auto_save_events": false})", false}, {R"({"auto_save_events": 0})", false},
        {R"({"auto_save_events": ""})", false},    {R"({"auto_save_events": null})", false},
        {R"({"auto_save_events": []})", false},    {R"({"auto_save_events": {}})", false},
        {R"({"auto_save_events": true})", true},   {R"({"auto_save_events": "no"})", true},
        {R"({"only_i2p": true})", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.config);
        TempHome::wipe();
        write_file(paths().CONFIG_PATH, row.config);
        tool.install("ss", ss_line("198.51.100.7", 612) + ss_line("198.51.100.7", 613));
        MonitorEngine& e = make_engine();

        e.scan_once();

        EXPECT_EQ(take_all(), Strings{"scan_complete: 2"});
        EXPECT_EQ(file_exists(paths().EVENTS_PATH), row.logged);
        if (row.logged) {
            EXPECT_EQ(document(paths().EVENTS_PATH).as_array().size(), 2u);
        }
        // scan_count follows the event log, two or none, while hit counts, the index and the saved
        // documents do not depend on it.
        EXPECT_EQ(document(paths().STATE_PATH).at("scan_count"), row.logged ? 2 : 0);
        EXPECT_EQ(document(paths().PEERS_PATH).at("198.51.100.7").at("hit_count"), 2);
        EXPECT_EQ(e.records_index.size(), 2u);
        expect_five_documents();
    }
}

// A sleep-owned line on local port 612 for a real pid, so enforcement has a live process to act
// on.
std::string owned_line(const std::string& remote_ip, pid_t pid) {
    return "tcp   ESTAB 0      0    192.0.2.10:612   " + remote_ip +
           ":7654   users:((\"sleep\",pid=" + std::to_string(pid) + ",fd=3))\n";
}

TEST_F(ScanCycleTest, KillBlockedEndsTheProcessOfABlockedPeerOnly) {
    ChildProcess blocked = ChildProcess::spawn("/bin/sleep", {"sleep", "infinity"});
    ChildProcess other = ChildProcess::spawn("/bin/sleep", {"sleep", "infinity"});
    write_file(paths().CONFIG_PATH, R"({"kill_blocked_connections": true})");
    write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7"]})");
    // The unblocked peer's owner comes first, so the test also shows that listing order does not
    // bring it into enforcement.
    tool.install("ss", owned_line("198.51.100.8", other.pid()) +
                           owned_line("198.51.100.7", blocked.pid()));
    MonitorEngine& e = make_engine();

    e.scan_once();

    EXPECT_EQ(take_all(), (Strings{"log: 198.51.100.7: terminated pid " +
                                       std::to_string(blocked.pid()) + " (sleep)",
                                   "scan_complete: 2"}));
    EXPECT_EQ(describe_status(blocked.wait()), "terminated by SIGTERM");
    EXPECT_EQ(describe_status(other.poll()), "still running");
}

// The users field has no quoted name, so the record has no process name and the kill line reads
// "(unknown)".
std::string nameless_line(const std::string& remote_ip, pid_t pid) {
    return "tcp   ESTAB 0      0    192.0.2.10:613   " + remote_ip +
           ":7654   users:((,pid=" + std::to_string(pid) + ",fd=3))\n";
}

// The directory iterator holds its own descriptor during both counts, so before and after compare
// alike.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

ChildProcess sleeper() {
    return ChildProcess::spawn("/bin/sleep", {"sleep", "infinity"});
}

TEST_F(ScanCycleTest, HandlesAreTakenRightAfterTheListingOncePerPidAndClosedAtTheEnd) {
    ChildProcess named = sleeper(), nameless = sleeper(), spared = sleeper();
    write_file(paths().CONFIG_PATH, R"({"kill_blocked_connections": true})");
    write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7", "198.51.100.9"]})");
    tool.install("ss", owned_line("198.51.100.7", named.pid()) +
                           owned_line("198.51.100.8", spared.pid()) +
                           nameless_line("198.51.100.9", nameless.pid()) +
                           nameless_line("198.51.100.7", named.pid()));
    MonitorEngine& e = make_engine();
    // Each open with the number of records filed by then: none, if the handles come
    // right after the listing.
    std::vector<std::pair<pid_t, std::size_t>> opened;
    // Records how many entries were filed at each open; zero means the handle was taken before any
    // record was processed.
    e.enforcer.pidfd_open_call = [&](pid_t pid) {
        opened.emplace_back(pid, e.records_index.size());
        return PidFd::system_open(pid);
    };
    const std::size_t descriptors_before = open_descriptors();

    e.scan_once();

    // No handle is opened for the spared child, whose peer is not blocked, and the named child's
    // pid is opened once.
    EXPECT_EQ(opened,
              (std::vector<std::pair<pid_t, std::size_t>>{{named.pid(), 0}, {nameless.pid(), 0}}));
    // Every handle taken in the cycle is closed before scan_once returns.
    EXPECT_EQ(open_descriptors(), descriptors_before);
    const std::string named_pid = std::to_string(named.pid());
    // The named pid is reported once per blocked record; its second record carries no name, hence
    // "(unknown)".
    EXPECT_EQ(take_all(), (Strings{"log: 198.51.100.7: terminated pid " + named_pid + " (sleep)",
                                   "log: 198.51.100.9: terminated pid " +
                                       std::to_string(nameless.pid()) + " (unknown)",
                                   "log: 198.51.100.7: terminated pid " + named_pid + " (unknown)",
                                   "scan_complete: 4"}));
    EXPECT_EQ(describe_status(named.wait()), "terminated by SIGTERM");
    EXPECT_EQ(describe_status(nameless.wait()), "terminated by SIGTERM");
    EXPECT_EQ(describe_status(spared.poll()), "still running");
}

TEST_F(ScanCycleTest, WithoutAHandleFromTheListingNothingIsSignalledAndTheRecordSaysWhy) {
    ChildProcess unopened = sleeper(), blocked_later = sleeper();
    write_file(paths().CONFIG_PATH, R"({"kill_blocked_connections": true})");
    write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7"]})");
    tool.install("ss", owned_line("198.51.100.7", unopened.pid()) +
                           owned_line("198.51.100.8", blocked_later.pid()));
    MonitorEngine& e = make_engine();
    // The handle on the first owner cannot be opened; the second owner's peer is blocked
    // after the listing, while the cycle runs (which holds the lock as it takes handles).
    e.enforcer.pidfd_open_call = [&](pid_t) {
        e.store.set_action_for_peer("198.51.100.8", "block");
        errno = ESRCH;
        return -1;
    };

    e.scan_once();

    // The .7 failure quotes errno in the "[Errno n] text" form. For .8 no handle was ever asked
    // for, since it was not blocked when handles were taken.
    EXPECT_EQ(take_all(), (Strings{"log: 198.51.100.7: failed to terminate pid " +
                                       std::to_string(unopened.pid()) + ": " +
                                       std::string("[Errno 3] ") + std::strerror(ESRCH),
                                   "log: 198.51.100.8: failed to terminate pid " +
                                       std::to_string(blocked_later.pid()) +
                                       ": no process handle from this scan's listing",
                                   "scan_complete: 2"}));
    EXPECT_EQ(describe_status(unopened.poll()), "still running");
    EXPECT_EQ(describe_status(blocked_later.poll()), "still running");

    // The next scan takes a handle on it.
    e.enforcer.pidfd_open_call = &PidFd::system_open;
    e.scan_once();
    EXPECT_EQ(describe_status(blocked_later.wait()), "terminated by SIGTERM");
}

TEST_F(ScanCycleTest, TheHiddenOwnersNoticeComesOncePerRunAtTheFirstScanOfAnOrdinaryUser) {
    const std::string dir = make_temp_dir();
    const std::string runnable = dir + "/helper";
    const std::string unrunnable = dir + "/helper-0644";
    write_file(runnable, "#!/bin/sh\nexit 0\n");
    write_file(unrunnable, "#!/bin/sh\nexit 0\n");
    // One script may run and the other may not, which separates a runnable helper from one that is
    // merely present.
    ASSERT_EQ(::chmod(runnable.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(unrunnable.c_str(), 0644), 0);
    const struct {
        const char* name;
        bool root;
        std::string helper;
        bool told;
    } rows[] = {
        {"root", true, dir + "/missing", false},
        {"no helper installed", false, dir + "/missing", true},
        {"not allowed to run the helper", false, unrunnable, true},
        {"no helper path at all", false, "", true},
        {"through the helper", false, runnable, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        tool.install("ss", ss_line("198.51.100.7", 612));
        MonitorEngine& e = make_engine();
        e.helper.path = row.helper;
        // Overrides the harness's root setting per row, so the notice shows only for the
        // ordinary-user rows that cannot use the helper.
        e.helper.running_as_root = [&] { return row.root; };

        e.scan_once();
        e.scan_once();

        // The helper script exits without printing anything, so a listing taken through it files
        // no records. The other rows run the fake ss directly.
        const std::size_t count = row.helper == runnable ? 0 : 1;
        Strings expected;
        // Two scans but at most one notice, ahead of the first completion.
        if (row.told)
            expected.push_back("log: " + HIDDEN_OWNERS_NOTICE);
        expected.push_back("scan_complete: " + std::to_string(count));
        expected.push_back("scan_complete: " + std::to_string(count));
        EXPECT_EQ(take_all(), expected);
    }
    remove_tree(dir);
}

TEST_F(ScanCycleTest, FailingRecordIsReportedAndTheCycleGoesOn) {
    // A malformed entry for .7 makes that record's peer update fail, while .8 has no entry.
    write_file(paths().PEERS_PATH, R"({"198.51.100.7": {"ip": "x"}})");
    tool.install("ss", ss_line("198.51.100.7", 612) + ss_line("198.51.100.8", 613));
    MonitorEngine& e = make_engine();

    e.scan_once();

    const Strings events = take_all();
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
    // The failure names its peer and the document. The cycle still counts both records.
    EXPECT_EQ(events[0].rfind("log: 198.51.100.7: peers document", 0), 0u) << events[0];
    EXPECT_EQ(events[1], "scan_complete: 2");

    const json::value peers = document(paths().PEERS_PATH);
    // The bad entry is saved back untouched, while .8 gains a fresh entry with one hit.
    EXPECT_EQ(json::serialize(peers.at("198.51.100.7")), R"({"ip":"x"})");
    EXPECT_EQ(peers.at("198.51.100.8").at("hit_count"), 1);
    EXPECT_TRUE(e.records_index.position_of(ss_key("198.51.100.8", 613)));
    expect_five_documents();
}

// A log that cannot be written fails every record alike: told once with the count, after
// the enforcer's lines, and every other step of every record still runs.
TEST_F(ScanCycleTest, AFailureOfEveryRecordIsToldOnceAndStopsNoOtherStep) {
    write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7"]})");
    write_file(paths().PEERS_PATH, R"({"198.51.100.8": {"ip": "x"}})");
    tool.install("ss", ss_line("198.51.100.7", 601) + ss_line("198.51.100.8", 602) +
                           ss_line("198.51.100.9", 603));
    MonitorEngine& e = make_engine();
    // After the load: a folder found there at start-up would be kept aside.
    fs::create_directories(paths().EVENTS_PATH);

    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        e.scan_once();

        const Strings events = take_all();
        ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(events);
        EXPECT_EQ(events[0], "log: 198.51.100.7: block policy logged only");
        // One line covers all three records; the lines per record for enforcement and the peers
        // document still appear around it.
        EXPECT_EQ(events[1].rfind("log: 3 records not logged: ", 0), 0u) << events[1];
        EXPECT_NE(events[1].find(paths().EVENTS_PATH), std::string::npos) << events[1];
        // A failure of one record keeps naming its peer.
        EXPECT_EQ(events[2].rfind("log: 198.51.100.8: peers document", 0), 0u) << events[2];
        EXPECT_EQ(events[3], "scan_complete: 3");

        EXPECT_EQ(index_keys(e.records_index),
                  (Strings{ss_key("198.51.100.7", 601), ss_key("198.51.100.8", 602),
                           ss_key("198.51.100.9", 603)}));
        EXPECT_EQ(index_actions(e.records_index), (Strings{"block", "observe", "observe"}));
        const json::value peers = document(paths().PEERS_PATH);
        // Hit counts grow by one each cycle, so peer updates run for every record even though
        // logging fails.
        EXPECT_EQ(peers.at("198.51.100.7").at("hit_count"), cycle);
        EXPECT_EQ(peers.at("198.51.100.9").at("hit_count"), cycle);
        EXPECT_TRUE(fs::is_directory(paths().EVENTS_PATH));
    }
}

TEST_F(ScanCycleTest, FailedFinalSaveIsReportedBeforeScanComplete) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    // Made after the load: one found at the load would be kept aside first.
    fs::create_directories(paths().PEERS_PATH);

    e.scan_once();

    const Strings events = take_all();
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].rfind("log: Save failed: [Errno 21] Is a directory: ", 0), 0u) << events[0];
    EXPECT_NE(events[0].find(paths().PEERS_PATH), std::string::npos) << events[0];
    EXPECT_EQ(events[1], "scan_complete: 1");
    // The record's own steps were done before the save.
    EXPECT_EQ(e.records_index.size(), 1u);
    // The event log was written per record before the failed save, so it holds the one record.
    EXPECT_EQ(document(paths().EVENTS_PATH).as_array().size(), 1u);
}

// Each record's event is rewritten without waiting for the disk; the cycle ends with the
// synced state documents and one sync of the event log, so a finished cycle is on disk,
// and the synced runtime state and event log keep a second name that the next cycle's
// renames leave alone.
TEST_F(ScanCycleTest, AFinishedCycleIsOnTheDisk) {
    tool.install("ss", ss_line("198.51.100.7", 612) + ss_line("198.51.100.8", 613));
    MonitorEngine& e = make_engine();
    // Records the file system calls made from here on, with paths relative to the home.
    FsCallRecorder calls;

    e.scan_once();

    Strings expected;
    // Per record, the event log and runtime state are each replaced by a rename, with no sync.
    for (int record = 0; record < 2; ++record) {
        expected.push_back("rename velquor/logs/events.json.tmp -> velquor/logs/events.json");
        expected.push_back(
            "rename velquor/data/runtime_state.json.tmp -> velquor/data/runtime_state.json");
    }
    // At the end, each of the five documents is synced, renamed into place, and its directory
    // synced.
    for (const std::string doc :
         {"velquor/data/peers.json", "velquor/data/blocklist.json", "velquor/data/policies.json",
          "velquor/config.json", "velquor/data/runtime_state.json"}) {
        expected.push_back("fdatasync " + doc + ".tmp");
        expected.push_back("rename " + doc + ".tmp -> " + doc);
        expected.push_back("fsync " + doc.substr(0, doc.rfind('/')));
    }
    // A hard link gives the synced runtime state and log a second name. Renaming that link to
    // .synced leaves it untouched by the next cycle's renames.
    for (const std::string doc : {"velquor/data/runtime_state.json", "velquor/logs/events.json"}) {
        expected.push_back("link " + doc + " -> " + doc + ".synced.tmp");
        expected.push_back("fdatasync " + doc + ".synced.tmp");
        expected.push_back("rename " + doc + ".synced.tmp -> " + doc + ".synced");
        expected.push_back("fsync " + doc.substr(0, doc.rfind('/')));
    }
    EXPECT_EQ(calls.take(), expected);
    EXPECT_EQ(take_all(), Strings{"scan_complete: 2"});
}

namespace {

// EINVAL here stands for a file system that rejects the no-replace rename flag.
int refuse_rename_flags(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

int refuse(const char*, const char*) {
    errno = EPERM;
    return -1;
}

// Only renames to an ".unreadable-" name are refused; every other rename goes through to the real
// call.
int refuse_backup_names(const char* from, const char* to) {
    if (std::strstr(to, ".unreadable-")) {
        errno = EPERM;
        return -1;
    }
    return real_fs_calls().rename(from, to);
}

} // namespace

// A damaged event log on a file system that can keep no copy of it: said once, and every
// record is still logged.
TEST_F(ScanCycleTest, AnEventLogThatCannotBeKeptAsideIsReplacedAndLoggingGoesOn) {
    // Damaged before the load, so the engine meets the bad log when it builds its store.
    write_file(paths().EVENTS_PATH, "{not json");
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    // Installed after the load, so only the cycle's attempt to keep a copy of the damaged log is
    // refused.
    FsCallsOverride fs_override;
    fs_override.calls().rename_noreplace = refuse_rename_flags;
    fs_override.calls().link = refuse;
    fs_override.calls().rename = refuse_backup_names;

    e.scan_once();
    const Strings first = take_all();
    ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
    // The message names the log and the EPERM from the last refused way of keeping a copy.
    EXPECT_EQ(
        first[0].rfind("log: " + paths().EVENTS_PATH + ": no copy could be kept ([Errno 1] ", 0),
        0u)
        << first[0];
    EXPECT_EQ(first[1], "scan_complete: 1");
    e.scan_once();
    // The notice is not repeated in the second cycle.
    EXPECT_EQ(take_all(), Strings{"scan_complete: 1"});
    // The damaged log was replaced with a new array holding one event per cycle.
    EXPECT_EQ(document(paths().EVENTS_PATH).as_array().size(), 2u);
    expect_five_documents();
}

} // namespace
} // namespace velquor::test
