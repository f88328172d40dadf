#include "EngineHarness.h"

#include "storage/DocumentFiles.h"
#include "support/TempHome.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;

using MonitorWorkerTest = EngineHarness;
using Strings = std::vector<std::string>;

const Strings CLOSING = {"status: Monitoring stopped", "log: Monitoring stopped"};

TEST_F(MonitorWorkerTest, StopDuringAWaitEndsTheWaitEarly) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    // A worker that waited out its interval would run into the bound of the wait below.
    e.scan_interval.store(3600);
    ASSERT_TRUE(e.start_worker());
    EXPECT_TRUE(e.worker_alive());
    ASSERT_EQ(take_until(is_scan_complete, HANG), Strings{"scan_complete: 1"});

    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(HANG));
    EXPECT_EQ(take_all(), CLOSING);
    EXPECT_EQ(tool.calls("ss").size(), 1u);
}

TEST_F(MonitorWorkerTest, StopDuringACycleLetsItFinishAndStartStartsNothing) {
    tool.install("ss", "");
    tool.hold("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    e.scan_interval.store(3600);
    ASSERT_TRUE(e.start_worker());
    const auto first = e.scan_thread;
    // The worker is inside its first tool run until the release, and leaves the lock free
    // meanwhile.
    ASSERT_TRUE(wait_for([&] { return tool.held("ss"); }, HANG));
    ASSERT_TRUE(e.state_lock.try_lock());
    e.state_lock.unlock();

    e.stop_event.set();
    EXPECT_FALSE(e.start_worker());
    EXPECT_EQ(e.scan_thread, first);
    EXPECT_TRUE(e.stop_event.is_set());
    tool.release("ss");

    ASSERT_TRUE(wait_worker_ended(HANG));
    EXPECT_EQ(take_all(), (Strings{"scan_complete: 1", CLOSING[0], CLOSING[1]}));
    EXPECT_EQ(tool.calls("ss").size(), 1u);
}

TEST_F(MonitorWorkerTest, StartWhileAliveStartsNothingAndAfterTheEndStartsAnew) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    e.scan_interval.store(3600);
    ASSERT_TRUE(e.start_worker());
    ASSERT_EQ(take_until(is_scan_complete, HANG), Strings{"scan_complete: 1"});
    const auto first = e.scan_thread;

    EXPECT_FALSE(e.start_worker());
    EXPECT_EQ(e.scan_thread, first);

    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(HANG));
    // A second worker would have run a cycle of its own and posted its own closing pair.
    EXPECT_EQ(take_all(), CLOSING);
    EXPECT_EQ(tool.calls("ss").size(), 1u);

    ASSERT_TRUE(e.start_worker());
    EXPECT_NE(e.scan_thread, first);
    EXPECT_FALSE(e.stop_event.is_set());
    EXPECT_EQ(take_until(is_scan_complete, HANG), Strings{"scan_complete: 1"});
    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(HANG));
    EXPECT_EQ(take_all(), CLOSING);
}

// The worker's own wait, counted in its slices: a timed gap between two cycles would also
// hold the cycle's synced saves and the tool's start, which a busy disk stretches.
TEST_F(MonitorWorkerTest, WaitBetweenCyclesIsTheIntervalAndAtLeastOneSecond) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    using Slices = std::vector<std::int64_t>; // in milliseconds
    const struct {
        std::int64_t interval;
        std::size_t slices;
    } rows[] = {{0, 10}, {-3, 10}, {1, 10}, {2, 20}, {5, 50}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interval);
        // The slices asked for after each cycle (counted from 1). Shared with the worker,
        // which must never meet it gone, also when a check below fails.
        struct Waits {
            std::mutex mutex;
            std::map<std::size_t, Slices> after_cycle;
        };
        auto waits = std::make_shared<Waits>();
        const std::size_t before = tool.calls("ss").size();
        e.sleep_call = [waits, before, &e, &tool = tool](std::chrono::milliseconds slice) {
            const std::size_t cycle = tool.calls("ss").size() - before;
            std::lock_guard lock(waits->mutex);
            waits->after_cycle[cycle].push_back(slice.count());
            // Two whole waits, then a stop in the third.
            if (cycle >= 3)
                e.stop_event.set();
        };
        e.scan_interval.store(row.interval);
        ASSERT_TRUE(e.start_worker());
        ASSERT_TRUE(wait_worker_ended(HANG));

        std::lock_guard lock(waits->mutex);
        const Slices whole(row.slices, 100);
        EXPECT_EQ(waits->after_cycle,
                  (std::map<std::size_t, Slices>{{1, whole}, {2, whole}, {3, Slices{100}}}));
        Strings expected(3, "scan_complete: 1");
        expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
        EXPECT_EQ(take_all(), expected);
    }
}

// "Scan Now" while the worker is inside its own cycle: the two cycles take the lock in
// turn, one record at a time, and neither loses one.
TEST_F(MonitorWorkerTest, OverlappingCyclesInterleaveTheirRecordsAndLoseNone) {
    constexpr int RECORDS = 40;
    std::string worker_output, scan_now_output;
    for (int i = 0; i < RECORDS; ++i) {
        worker_output += ss_line("198.51.100.7", 1000 + i);
        scan_now_output += ss_line("203.0.113.9", 1000 + i);
    }
    tool.install("ss", scan_now_output);
    tool.hold("ss", worker_output);
    MonitorEngine& e = make_engine();
    e.scan_interval.store(3600);
    const std::set<std::string> before = threads();
    ASSERT_TRUE(e.start_worker());
    std::vector<std::string> cycles;
    const std::set<std::string> after = threads();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(cycles));
    ASSERT_EQ(cycles.size(), 1u) << "the worker's thread";
    ASSERT_TRUE(wait_for([&] { return tool.held("ss"); }, HANG));

    {
        // Both cycles come to their first record while this thread holds the lock, so
        // that each then finds the other waiting. (Declared first, joined last: the lock
        // goes before the join, also on a failed assertion.)
        std::atomic<pid_t> scan_now_tid{0};
        std::jthread scan_now;
        std::unique_lock lock(e.state_lock);
        scan_now = std::jthread([&] {
            scan_now_tid = ::gettid();
            e.scan_once();
        });
        ASSERT_TRUE(wait_for([&] { return tool.calls("ss").size() == 2; }, HANG));
        cycles.push_back(std::to_string(scan_now_tid.load()));
        tool.release("ss");
        ASSERT_TRUE(wait_for([&] { return wait_in_futex(cycles); }, HANG));
        lock.unlock();
    }
    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(HANG));

    const Strings completion(2, "scan_complete: " + std::to_string(RECORDS));
    Strings expected = completion;
    expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
    EXPECT_EQ(take_all(), expected);

    // The event log holds every record of both cycles, each cycle's in line order. Both
    // were waiting when the lock came free, so the second record is the other cycle's
    // first: the cycles interleave. (Later turns depend on which thread runs first.)
    const json::array log = json::parse(read_file(paths().EVENTS_PATH)).as_array();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(2 * RECORDS));
    EXPECT_NE(log[0].at("remote_ip"), log[1].at("remote_ip"));
    int next_port[2] = {1000, 1000};
    for (std::size_t i = 0; i < log.size(); ++i) {
        const bool worker = log[i].at("remote_ip").as_string() == "198.51.100.7";
        EXPECT_EQ(log[i].at("local_port").as_int64(), next_port[worker]++) << i;
    }
    const json::value peers = json::parse(read_file(paths().PEERS_PATH));
    EXPECT_EQ(peers.at("198.51.100.7").at("hit_count"), RECORDS);
    EXPECT_EQ(peers.at("203.0.113.9").at("hit_count"), RECORDS);
    EXPECT_EQ(e.records_index.size(), static_cast<std::size_t>(2 * RECORDS));
}

} // namespace
} // namespace velquor::test
