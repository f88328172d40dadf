#include "EngineHarness.h"

#include "storage/DocumentFiles.h"
#include "support/TempHome.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;

using MonitorWorkerTest = EngineHarness;
using Strings = std::vector<std::string>;

const Strings CLOSING = {"status: Monitoring stopped", "log: Monitoring stopped"};

TEST_F(MonitorWorkerTest, StopDuringAWaitEndsTheWorkerWithinASlice) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    e.scan_interval.store(60);
    ASSERT_TRUE(e.start_worker());
    EXPECT_TRUE(e.worker_alive());
    ASSERT_EQ(take_until(is_scan_complete, 5s), Strings{"scan_complete: 1"});

    const auto asked = SteadyClock::now();
    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(1s));
    // One slice is 0.1 s; the rest is slack for a loaded machine.
    EXPECT_LT(SteadyClock::now() - asked, 500ms);
    EXPECT_EQ(take_all(), CLOSING);
}

TEST_F(MonitorWorkerTest, StopDuringACycleLetsItFinishAndStartStartsNothing) {
    // The tool marks that the cycle has begun, then takes its time.
    const std::string started = tool.dir() + "/started";
    tool.set_output("ss", ss_line("198.51.100.7", 612));
    tool.install_script("ss", ": > '" + started + "'\n/bin/sleep 0.5\n/bin/cat '" + tool.dir() +
                                  "/ss.out'");
    MonitorEngine& e = make_engine();
    e.scan_interval.store(60);
    ASSERT_TRUE(e.start_worker());
    const auto first = e.scan_thread;
    ASSERT_TRUE(wait_for([&] { return file_exists(started); }, 5s));

    e.stop_event.set();
    EXPECT_FALSE(e.start_worker());
    EXPECT_EQ(e.scan_thread, first);
    EXPECT_TRUE(e.stop_event.is_set());

    ASSERT_TRUE(wait_worker_ended(5s));
    EXPECT_EQ(take_all(), (Strings{"scan_complete: 1", CLOSING[0], CLOSING[1]}));
}

TEST_F(MonitorWorkerTest, StartWhileAliveStartsNothingAndAfterTheEndStartsAnew) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    e.scan_interval.store(60);
    ASSERT_TRUE(e.start_worker());
    ASSERT_EQ(take_until(is_scan_complete, 5s), Strings{"scan_complete: 1"});
    const auto first = e.scan_thread;

    EXPECT_FALSE(e.start_worker());
    EXPECT_EQ(e.scan_thread, first);

    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(1s));
    // A second worker would have run a cycle of its own and posted its own closing pair.
    EXPECT_EQ(take_all(), CLOSING);

    ASSERT_TRUE(e.start_worker());
    EXPECT_NE(e.scan_thread, first);
    EXPECT_FALSE(e.stop_event.is_set());
    EXPECT_EQ(take_until(is_scan_complete, 5s), Strings{"scan_complete: 1"});
    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(1s));
    EXPECT_EQ(take_all(), CLOSING);
}

TEST_F(MonitorWorkerTest, IntervalBelowOneWaitsOneSecond) {
    tool.install("ss", ss_line("198.51.100.7", 612));
    MonitorEngine& e = make_engine();
    for (const std::int64_t interval : {0, -3}) {
        SCOPED_TRACE(interval);
        e.scan_interval.store(interval);
        ASSERT_TRUE(e.start_worker());
        ASSERT_EQ(take_until(is_scan_complete, 5s), Strings{"scan_complete: 1"});
        const auto first = SteadyClock::now();
        // A wait of the default 5 s would miss this bound.
        ASSERT_EQ(take_until(is_scan_complete, 4s), Strings{"scan_complete: 1"});
        EXPECT_GE(SteadyClock::now() - first, 900ms);
        e.stop_event.set();
        ASSERT_TRUE(wait_worker_ended(2s));
        EXPECT_EQ(take_all(), CLOSING);
    }
}

// A "Scan Now" cycle on this thread while the worker runs its own: the lock must keep
// every record of both.
TEST_F(MonitorWorkerTest, OverlappingCyclesLoseNoRecord) {
    tool.install("ss", ss_line("198.51.100.7", 612) + ss_line("198.51.100.8", 613));
    MonitorEngine& e = make_engine();
    e.scan_interval.store(1);
    ASSERT_TRUE(e.start_worker());
    for (int i = 0; i < 5; ++i)
        e.scan_once();
    e.stop_event.set();
    ASSERT_TRUE(wait_worker_ended(5s));

    int cycles = 0;
    for (const std::string& event : take_all()) {
        if (event == "scan_complete: 2")
            ++cycles;
        else
            EXPECT_TRUE(event == CLOSING[0] || event == CLOSING[1]) << event;
    }
    EXPECT_GE(cycles, 5);
    const json::value peers = json::parse(read_file(paths().PEERS_PATH));
    EXPECT_EQ(peers.at("198.51.100.7").at("hit_count"), cycles);
    EXPECT_EQ(peers.at("198.51.100.8").at("hit_count"), cycles);
    EXPECT_EQ(json::parse(read_file(paths().EVENTS_PATH)).as_array().size(),
              static_cast<std::size_t>(2 * cycles));
    EXPECT_EQ(e.records_index.size(), 2u);
}

} // namespace
} // namespace velquor::test
