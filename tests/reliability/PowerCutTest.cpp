#include "engine/EngineHarness.h"

#include "storage/ArrayFileCache.h"
#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/ChildProcess.h"
#include "support/FsCalls.h"
#include "support/Prerequisite.h"
#include "support/PrivateTmpfs.h"
#include "support/RealFileSystems.h"
#include "support/TempHome.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace velquor::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

constexpr int SEED_EVENTS = 1000;
constexpr int CYCLE_RECORDS = 12;

// Where the power goes: right after the given call of the file-system seam (as the
// recorder shows it) is made for the given time, in the second cycle or in the close that
// follows it; "" cuts after the close.
struct Cut {
    const char* name;
    bool in_close;
    const char* call;
    int occurrence;
};

std::string g_cut_call;
int g_cut_left = 0;

std::string ss_lines(int cycle) {
    std::string out;
    for (int i = 0; i < CYCLE_RECORDS; ++i)
        out += ss_line("198.51." + std::to_string(cycle) + "." + std::to_string(i + 1), 600 + i);
    return out;
}

json::array seed_log() {
    json::array log;
    for (int i = 0; i < SEED_EVENTS; ++i)
        log.push_back(json::object{{"seed", i}, {"peer", "203.0.113." + std::to_string(i % 250)}});
    return log;
}

void drain(MonitorEngine& e) {
    while (e.ui_queue.try_take()) {
    }
}

// The whole life of one data folder on a real XFS file system, in a forked child of its
// own mount namespace: a log of SEED_EVENTS records, a first cycle that finishes, a
// second cycle (and the close after it) cut off by a power cut, and the next start.
// Gives one line per finding, or "missing: why".
std::string run_through_power_cut(const Cut& cut, FakeTool& tool) {
    if (std::string why = enter_private_mount_namespace(); !why.empty())
        return "missing: root, for a loop device: " + why;
    const std::string base = paths().DEFAULT_BASE_DIR;
    const std::string image = TempHome::run_dir() + "/xfs.img";
    if (std::string why = mount_new_xfs(image, base); !why.empty())
        return "missing: " + why;

    ensure_dirs();
    save_json(paths().EVENTS_PATH, seed_log());
    save_json(paths().STATE_PATH,
              json::object{{"last_scan", nullptr}, {"scan_count", SEED_EVENTS}});
    tool.set_output("ss", ss_lines(1));
    auto engine = std::make_unique<MonitorEngine>();
    // Everything of a finished cycle, and all that a close saved, must survive.
    json::array finished;
    std::int64_t finished_count = 0;
    const auto finish = [&] {
        finished = json::parse(read_file(paths().EVENTS_PATH)).as_array();
        finished_count = json::parse(read_file(paths().STATE_PATH)).at("scan_count").as_int64();
    };
    std::string findings;
    engine->scan_once();
    finish();
    if (finished.size() != SEED_EVENTS + CYCLE_RECORDS ||
        finished_count != SEED_EVENTS + CYCLE_RECORDS)
        findings +=
            "failed: the first cycle logged " + std::to_string(finished.size()) + " records\n";

    {
        FsCallRecorder calls;
        g_cut_call = cut.call;
        g_cut_left = cut.occurrence;
        calls.observe(nullptr, [&](const std::string& call) {
            if (call == g_cut_call && --g_cut_left == 0)
                cut_power(base);
        });
        tool.set_output("ss", ss_lines(2));
        engine->scan_once();
        if (cut.in_close) {
            finish();
            // Two records of the next cycle are logged when the window closes.
            tool.set_output("ss", ss_lines(3));
            for (ConnectionRecord& rec : engine->scanner.scan())
                if (rec.local_port < 602) {
                    std::lock_guard lock(engine->state_lock);
                    CycleFailures failures;
                    engine->_process_record(rec, failures, ProcessHandles{});
                }
            std::lock_guard lock(engine->state_lock);
            try {
                engine->store.close();
            } catch (const std::exception& e) {
                findings += std::string("the close reported: ") + e.what() + "\n";
            }
        }
        if (g_cut_left > 0) {
            if (*cut.call)
                return "failed: no call " + g_cut_call + " to cut after\n" + findings;
            finish();
            cut_power(base);
        }
    }
    drain(*engine);
    // Nothing of the old file system may stay open for it to go.
    ArrayFileCache::instance().forget(paths().EVENTS_PATH);
    engine.reset();
    unmount(base);
    if (std::string why = mount_xfs(image, base); !why.empty())
        return "failed: mounting again: " + why;

    // The next start, as the program makes it.
    findings += "events.json after the cut: " + std::to_string(fs::file_size(paths().EVENTS_PATH)) +
                " bytes\n";
    auto next = std::make_unique<JSONStore>();
    const std::int64_t count = next->state.at("scan_count").as_int64();
    findings += std::string("scan_count ") + (count >= finished_count ? "kept" : "lost") + "\n";
    ConnectionRecord extra;
    extra.proto = "tcp";
    extra.observed_at = "2024-05-01T10:00:05+00:00";
    next->log_event(extra);
    const json::array log = json::parse(read_file(paths().EVENTS_PATH)).as_array();
    const bool kept =
        log.size() > finished.size() && std::equal(finished.begin(), finished.end(), log.begin());
    findings += std::string("records of the finished cycles ") + (kept ? "kept" : "lost") + " (" +
                std::to_string(log.size()) + " in the log)\n";
    ArrayFileCache::instance().forget(paths().EVENTS_PATH);
    next.reset();
    unmount(base);
    return findings;
}

// A power cut on a file system that writes a file's name before its data: the records of
// every finished cycle survive, in the file or restored at the next start.
TEST(PowerCutTest, TheRecordsOfEveryFinishedCycleSurviveACutOnXfs) {
    const std::string log = "rename velquor/logs/events.json.tmp -> velquor/logs/events.json";
    const std::string state =
        "rename velquor/data/runtime_state.json.tmp -> velquor/data/runtime_state.json";
    const Cut cuts[] = {
        {"at the first record of a cycle", false, log.c_str(), 1},
        {"in the middle of a cycle", false, log.c_str(), CYCLE_RECORDS / 2},
        {"in the cycle's closing save, its state saved", false, state.c_str(), CYCLE_RECORDS + 1},
        {"in the cycle's closing save, the log linked before its sync", false,
         "link velquor/logs/events.json -> velquor/logs/events.json.synced.tmp", 1},
        {"in the close", true, "rename velquor/data/peers.json.tmp -> velquor/data/peers.json", 2},
        {"after the close", true, "", 0},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        TempHome::wipe();
        FakeTool tool;
        tool.install("ss", "");
        const std::string seen = output_of([&] { return run_through_power_cut(cut, tool); });
        if (seen.rfind("missing: ", 0) == 0) {
            if (prerequisite_missing(seen.substr(9)))
                FAIL() << seen;
            GTEST_SKIP() << seen;
        }
        std::cout << "power cut " << cut.name << ":\n" << seen;
        EXPECT_NE(seen.find("scan_count kept\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("records of the finished cycles kept"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("failed"), std::string::npos) << seen;
    }
}

} // namespace
} // namespace velquor::test
