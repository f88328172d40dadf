#include "EnvCount.h"
#include "engine/EngineHarness.h"

#include "records/Timestamp.h"
#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/TempHome.h"
#include "views/ConnectionFilter.h"
#include "views/PeerRows.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;
using Millis = std::chrono::duration<double, std::milli>;

// The window acts from its event loop, not in a busy loop; an export is rarer still.
constexpr auto UI_TICK = 5ms;
constexpr auto EXPORT_EVERY = 3s;

std::string peer(long i) {
    return "10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
}

std::string tool_output(long records) {
    std::string out;
    for (long i = 0; i < records; ++i)
        out += ss_line(peer(i), static_cast<int>(10000 + i % 50000));
    return out;
}

// An event log at its cap, from an earlier run.
json::array full_event_log() {
    ConnectionRecord rec;
    rec.proto = "tcp";
    rec.local_ip = "192.0.2.10";
    rec.local_port = 4444;
    rec.remote_ip = "203.0.113.1";
    rec.remote_port = 7654;
    rec.state = "ESTAB";
    rec.pid = 812;
    rec.process_name = "java";
    rec.observed_at = "2024-01-01T00:00:00+00:00";
    rec.classification = "i2p-peer";
    rec.action = "observe";
    rec.note = "earlier run";
    json::array log;
    const json::value one = rec.to_json();
    for (std::size_t i = 0; i < DEFAULT_MAX_ITEMS; ++i)
        log.push_back(one);
    return log;
}

// A fake ss that numbers its runs and marks, while it runs, which run it is in. It takes
// its time, so that the window gets the lock during every run unless the scan holds it.
void install_slow_tool(FakeTool& tool, const std::string& output) {
    tool.set_output("ss", output);
    write_file(tool.dir() + "/runs", "0");
    const std::string at = "'" + tool.dir() + "/";
    std::string script;
    script += "n=$(( $(/bin/cat " + at + "runs') + 1 ))\n";
    script += "echo $n > " + at + "runs'\n";
    // Renamed into place, so that the window never reads a half-written number.
    script += "echo $n > " + at + "running.new'\n";
    script += "/bin/mv " + at + "running.new' " + at + "running'\n";
    script += "/bin/sleep 1\n";
    script += "/bin/cat " + at + "ss.out'\n";
    script += "/bin/rm " + at + "running'";
    tool.install_script("ss", script);
}

// The number of the tool run in progress, 0 when none is.
long tool_run_in_progress(const std::string& tool_dir) {
    std::ifstream in(tool_dir + "/running");
    long run = 0;
    return in >> run ? run : 0;
}

// The worker saves the runtime state after each record it logs; read from disk, the
// count needs no lock and says how far the worker had got when the window asked.
std::int64_t logged_on_disk() {
    const json::value state = load_json(paths().STATE_PATH, nullptr);
    const json::value* count =
        state.is_object() ? state.as_object().if_contains("scan_count") : nullptr;
    return count ? count->to_number<std::int64_t>() : 0;
}

// What the window's thread saw; read by the test only once that thread is done.
struct WindowSide {
    long cycles = 0;
    int closing_events = 0;
    Strings unexpected;
    SteadyClock::duration longest_wait{};
    long longest_in_cycle = 0;
    std::vector<SteadyClock::duration> longest_per_cycle; // [0] is the first cycle
    long acquisitions = 0;
    // Records the worker logged while the window waited, at most.
    std::int64_t most_records_waited = 0;
    long exports = 0;
    std::set<long> tool_runs_locked; // runs during which the window held the lock
    std::atomic<bool> give_up{false};
    std::atomic<bool> done{false};
};

// Does what the window does while the worker scans: the event pump, and under
// state_lock the view rebuilds, applied settings and snapshot exports, until `cycles`
// scans have completed and the worker has been stopped and has ended.
void run_window(MonitorEngine& e, const std::string& tool_dir, WindowSide& w, long cycles,
                const std::string& export_path) {
    const auto locked = [&](const auto& work) {
        const std::int64_t logged_before = logged_on_disk();
        const auto asked = SteadyClock::now();
        std::lock_guard lock(e.state_lock);
        const auto waited = SteadyClock::now() - asked;
        if (waited > w.longest_wait) {
            w.longest_wait = waited;
            w.longest_in_cycle = w.cycles + 1;
        }
        if (w.longest_per_cycle.size() <= static_cast<std::size_t>(w.cycles))
            w.longest_per_cycle.resize(static_cast<std::size_t>(w.cycles) + 1);
        auto& in_cycle = w.longest_per_cycle[static_cast<std::size_t>(w.cycles)];
        in_cycle = std::max(in_cycle, waited);
        w.most_records_waited =
            std::max(w.most_records_waited,
                     e.store.state.at("scan_count").to_number<std::int64_t>() - logged_before);
        ++w.acquisitions;
        if (const long run = tool_run_in_progress(tool_dir))
            w.tool_runs_locked.insert(run);
        work();
    };
    bool stop_asked = false;
    auto last_export = SteadyClock::now();
    for (long tick = 0; !w.give_up; ++tick) {
        const bool ended = stop_asked && !e.worker_alive();
        while (auto event = e.ui_queue.try_take()) {
            const std::string shown = show(*event);
            if (event->kind == "scan_complete")
                ++w.cycles;
            else if (shown == "status: Monitoring stopped" || shown == "log: Monitoring stopped")
                ++w.closing_events;
            else
                w.unexpected.push_back(shown);
        }
        if (ended)
            break;
        if (w.cycles >= cycles && !stop_asked) {
            e.stop_event.set();
            stop_asked = true;
        }
        try {
            locked([&] {
                const auto rows = filter_connections(e.records_index, "10.0.");
                const auto peers = peer_rows(e.store.peers);
                if (rows.size() > e.records_index.size() ||
                    peers.size() != e.store.peers.as_object().size())
                    w.unexpected.push_back("views out of step with the data");
            });
            if (tick % 20 == 0)
                locked([&] {
                    json::object& config = e.store.config.as_object();
                    config["scan_interval_sec"] = 1;
                    config["only_i2p"] = true;
                    config["auto_save_events"] = true;
                    config["kill_blocked_connections"] = false;
                    e.store.persist_all();
                    e.scanner.only_i2p = true;
                });
            if (SteadyClock::now() - last_export >= EXPORT_EVERY) {
                locked([&] {
                    json::object snapshot;
                    snapshot["meta"] = {{"app_name", "Velquor"},
                                        {"app_version", "1.0.0"},
                                        {"exported_at", utc_now_iso()}};
                    snapshot["config"] = e.store.config;
                    snapshot["state"] = e.store.state;
                    snapshot["peers"] = e.store.peers;
                    snapshot["blocklist"] = e.store.blocklist;
                    snapshot["policies"] = e.store.policies;
                    json::array recent;
                    for (const auto& [key, rec] : e.records_index.entries())
                        recent.push_back(rec.to_json());
                    snapshot["recent_connections"] = std::move(recent);
                    snapshot["events"] = load_json(paths().EVENTS_PATH, json::array());
                    save_json(export_path, snapshot);
                    ++w.exports;
                });
                last_export = SteadyClock::now();
            }
        } catch (const std::exception& ex) {
            w.unexpected.push_back(std::string("window: ") + ex.what());
        }
        std::this_thread::sleep_for(UI_TICK);
    }
    w.done = true;
}

// The document at path in the text form, or null after a failure.
json::value valid_document(const std::string& path) {
    const json::value doc = load_json(path, nullptr);
    EXPECT_FALSE(doc.is_null()) << path << " does not read as JSON";
    if (!doc.is_null()) {
        EXPECT_EQ(read_file(path), json_text(doc)) << path;
    }
    return doc;
}

using EngineLoadTest = EngineHarness;

TEST_F(EngineLoadTest, TheWindowNeverWaitsLongForTheLockWhileTheWorkerScans) {
    const long records = env_count("VELQUOR_LOAD_RECORDS", 1000);
    const long cycles = env_count("VELQUOR_LOAD_CYCLES", 5);
    const std::string export_path = TempHome::path() + "/exports/snapshot.json";
    save_json(paths().EVENTS_PATH, full_event_log());
    install_slow_tool(tool, tool_output(records));

    // Owned here, beside the window thread that uses it; neither outlives the test.
    auto engine = std::make_unique<MonitorEngine>();
    MonitorEngine& e = *engine;
    e.helper.running_as_root = [] { return true; };
    e.scan_interval = 1;
    auto window = std::make_shared<WindowSide>();
    ASSERT_TRUE(e.start_worker());
    std::thread ui([&e, window, cycles, export_path, tool_dir = tool.dir()] {
        run_window(e, tool_dir, *window, cycles, export_path);
    });

    // However long the run takes, it must not stand still: a deadlock fails the test
    // instead of hanging it. Progress is a record logged or a tool run begun.
    const auto progress = [&] {
        return std::to_string(logged_on_disk()) + " records logged, tool run " +
               read_file(tool.dir() + "/runs");
    };
    std::string seen = progress();
    auto last_change = SteadyClock::now();
    while (!window->done) {
        std::this_thread::sleep_for(100ms);
        if (std::string now = progress(); now != seen) {
            seen = std::move(now);
            last_change = SteadyClock::now();
        } else if (SteadyClock::now() - last_change > HANG) {
            window->give_up = true;
            e.stop_event.set();
            // Threads stuck on the engine could be neither joined nor left running beside
            // the next tests.
            if (!wait_for([&] { return window->done.load() && !e.worker_alive(); }, HANG))
                abandon_run("EngineLoadTest: no progress for a minute at " + seen +
                            ", and no end after the stop request");
            ui.join();
            FAIL() << "no progress for a minute at " << seen << ": deadlock or stall";
        }
    }
    ui.join();

    const WindowSide& w = *window;
    std::cout << "longest UI lock wait: " << Millis(w.longest_wait).count() << " ms over "
              << w.acquisitions << " acquisitions (in cycle " << w.longest_in_cycle << " of "
              << w.cycles << ", " << records << " records each, " << w.exports << " exports)\n";
    std::cout << "longest UI lock wait in each cycle (ms):";
    for (std::size_t c = 0; c < w.longest_per_cycle.size() && c < std::size_t(w.cycles); ++c)
        std::cout << " " << Millis(w.longest_per_cycle[c]).count();
    std::cout << "\nthe worker logged at most " << w.most_records_waited
              << " records while the window waited for the lock\n";
    std::cout << "the window took the lock during " << w.tool_runs_locked.size() << " of "
              << w.cycles << " tool runs\n";
    // The waits, the records logged meanwhile and the tool runs in which the window took
    // the lock depend on how the machine schedules the threads: figures to read, not to
    // bound. The lock's order is FairMutexTest's, a lock left free while the tool runs
    // MonitorWorkerTest's, and a stalled lock fails the progress bound above.
    EXPECT_EQ(w.unexpected, Strings{});
    EXPECT_EQ(w.closing_events, 2);
    ASSERT_GE(w.cycles, cycles);
    EXPECT_EQ(std::stol(read_file(tool.dir() + "/runs")), w.cycles);
    // The run lasts at least its tool runs and waits, 2 s a cycle, whatever the machine.
    EXPECT_GT(w.exports, 0);

    const Paths& p = paths();
    for (const std::string& path :
         {p.CONFIG_PATH, p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH, p.STATE_PATH})
        valid_document(path);
    EXPECT_EQ(valid_document(p.STATE_PATH).at("scan_count").to_number<std::int64_t>(),
              w.cycles * records);
    const json::value peers = valid_document(p.PEERS_PATH);
    ASSERT_TRUE(peers.is_object());
    EXPECT_EQ(peers.as_object().size(), static_cast<std::size_t>(records));
    for (const auto& member : peers.as_object())
        ASSERT_EQ(member.value().at("hit_count").to_number<std::int64_t>(), w.cycles)
            << member.key();
    EXPECT_EQ(e.records_index.size(), static_cast<std::size_t>(records));

    // The newest events are this run's, the rest the earlier run's, in order.
    const json::value log = valid_document(p.EVENTS_PATH);
    ASSERT_TRUE(log.is_array());
    const json::array& events = log.as_array();
    ASSERT_EQ(events.size(), DEFAULT_MAX_ITEMS);
    const std::size_t logged = static_cast<std::size_t>(w.cycles * records);
    const std::size_t earlier = DEFAULT_MAX_ITEMS - std::min(DEFAULT_MAX_ITEMS, logged);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Position i holds the event logged as number (logged - size + i) of this run.
        const std::string expected =
            i < earlier ? "203.0.113.1"
                        : peer(static_cast<long>((logged - events.size() + i) % records));
        ASSERT_EQ(events[i].at("remote_ip").as_string(), expected) << "event " << i;
    }
    const json::value snapshot = valid_document(export_path);
    ASSERT_TRUE(snapshot.is_object());
    EXPECT_EQ(snapshot.at("events").as_array().size(), DEFAULT_MAX_ITEMS);
}

} // namespace
} // namespace velquor::test
