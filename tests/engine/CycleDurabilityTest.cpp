#include "EngineHarness.h"

#include "storage/ArrayFileCache.h"
#include "storage/DocumentFiles.h"
#include "support/FsCalls.h"
#include "support/TempHome.h"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;

// What a power cut can leave of a file: its name, as the file system's log has it, and
// its data only if it was synced since its last change.
using Identity = std::tuple<dev_t, ino_t, off_t, long, long>;

std::optional<Identity> identity_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::string full_path(const std::string& shown) {
    return TempHome::path() + "/.local/share/" + shown;
}

// Follows the calls of a cycle and of a close through the recorded file-system seam, and
// at every point of the sequence, before and after each call, looks for a synced copy
// of the event log holding every record of the finished cycles, and of the runtime
// state counting them, reachable by name.
class PowerCutWatch {
  public:
    explicit PowerCutWatch(FsCallRecorder& calls) {
        calls.observe([this](const std::string& call) { check("before " + call); },
                      [this](const std::string& call) {
                          if (call.rfind("fdatasync ", 0) == 0)
                              if (auto id = identity_of(full_path(call.substr(10))))
                                  synced_.insert(*id);
                          check("after " + call);
                      });
    }

    // What the finished cycles left: from now on it must survive any cut.
    void finished() {
        armed_ = true;
        required_log_ = json::parse(read_file(paths().EVENTS_PATH)).as_array();
        required_count_ = json::parse(read_file(paths().STATE_PATH)).at("scan_count").as_int64();
        check("at the end");
    }

    std::size_t points() const { return points_; }
    const std::vector<std::string>& lost() const { return lost_; }

  private:
    // A synced file at one of the names whose text passes `holds`.
    template <class Holds> bool survives(const std::string& path, Holds holds) const {
        for (const std::string& name : {path, synced_copy_path(path)}) {
            const auto id = identity_of(name);
            if (!id || !synced_.count(*id))
                continue;
            try {
                if (holds(json::parse(read_file(name))))
                    return true;
            } catch (const std::exception&) {
            }
        }
        return false;
    }

    void check(const std::string& point) {
        if (!armed_)
            return;
        ++points_;
        const bool log = survives(paths().EVENTS_PATH, [&](const json::value& v) {
            const json::array& a = v.as_array();
            return a.size() >= required_log_.size() &&
                   std::equal(required_log_.begin(), required_log_.end(), a.begin());
        });
        const bool state = survives(paths().STATE_PATH, [&](const json::value& v) {
            return v.at("scan_count").as_int64() >= required_count_;
        });
        if (!log || !state)
            lost_.push_back(point + (log ? "" : ": the event log") +
                            (state ? "" : ": the runtime state"));
    }

    std::set<Identity> synced_;
    bool armed_ = false;
    json::array required_log_;
    std::int64_t required_count_ = 0;
    std::size_t points_ = 0;
    std::vector<std::string> lost_;
};

class CycleDurabilityTest : public EngineHarness {};

TEST_F(CycleDurabilityTest, AtEveryPointOfACycleAndOfACloseTheFinishedCyclesAreOnTheDisk) {
    tool.install("ss", ss_line("198.51.100.7", 612) + ss_line("198.51.100.8", 613) +
                           ss_line("198.51.100.9", 614));
    MonitorEngine& e = make_engine();
    FsCallRecorder calls;
    PowerCutWatch watch(calls);

    e.scan_once();
    watch.finished();
    e.scan_once();
    watch.finished();
    ASSERT_EQ(json::parse(read_file(paths().EVENTS_PATH)).as_array().size(), 6u);

    // The window closes while a cycle has logged two of its records.
    tool.set_output("ss", ss_line("198.51.100.10", 615) + ss_line("198.51.100.11", 616));
    for (ConnectionRecord& rec : e.scanner.scan()) {
        std::lock_guard lock(e.state_lock);
        CycleFailures failures;
        e._process_record(rec, failures, ProcessHandles{});
    }
    {
        std::lock_guard lock(e.state_lock);
        e.store.close();
    }
    // The close saved what the cycle had logged: that survives as well.
    watch.finished();
    EXPECT_EQ(json::parse(read_file(paths().EVENTS_PATH)).as_array().size(), 8u);

    EXPECT_GT(watch.points(), 100u);
    EXPECT_EQ(watch.lost(), std::vector<std::string>{});
    EXPECT_EQ(take_all(), (std::vector<std::string>{"scan_complete: 3", "scan_complete: 3"}));
}

// Nothing the worker saves lands after the window's last save: a worker still inside its
// cycle when the window closes writes nothing more.
TEST_F(CycleDurabilityTest, NoSaveOfTheWorkerLandsAfterTheClose) {
    const std::string lines = ss_line("198.51.100.7", 612) + ss_line("198.51.100.8", 613);
    tool.install("ss", lines);
    MonitorEngine& e = make_engine();
    e.scan_interval.store(1);
    ASSERT_TRUE(e.start_worker());
    ASSERT_EQ(take_until(is_scan_complete, HANG).back(), "scan_complete: 2");
    // The next cycle is held inside its tool run, between its records and the last save.
    tool.hold("ss", lines + ss_line("198.51.100.9", 614));
    ASSERT_TRUE(wait_for([&] { return tool.held("ss"); }, HANG));

    // What on_close does: stop, then the last save under the lock.
    e.stop_event.set();
    {
        std::lock_guard lock(e.state_lock);
        e.store.close();
    }
    std::map<std::string, std::string> closed;
    const Paths& p = paths();
    for (const std::string& doc :
         {p.CONFIG_PATH, p.PEERS_PATH, p.BLOCKLIST_PATH, p.POLICIES_PATH, p.STATE_PATH,
          p.EVENTS_PATH, synced_copy_path(p.STATE_PATH), synced_copy_path(p.EVENTS_PATH)})
        closed[doc] = describe(doc);
    // The close synced the log as it stood: its copy is that version.
    EXPECT_EQ(read_file(synced_copy_path(p.EVENTS_PATH)), read_file(p.EVENTS_PATH));

    tool.release("ss");
    ASSERT_EQ(take_until(is_scan_complete, HANG).back(), "scan_complete: 3");
    ASSERT_TRUE(wait_worker_ended(HANG));
    for (const auto& [doc, before] : closed)
        EXPECT_EQ(describe(doc), before) << doc;
    // The worker's cycle went on in memory: its records are filed for the views.
    EXPECT_EQ(e.records_index.size(), 3u);
}

} // namespace
} // namespace velquor::test
