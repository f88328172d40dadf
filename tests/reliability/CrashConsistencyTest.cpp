#include "EnvCount.h"
#include "engine/EngineHarness.h"

#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>

namespace velquor::test {
namespace {

namespace json = boost::json;

// What the writer has begun and finished, in memory shared with the test, so that after
// a kill the test knows which versions may stand on disk.
struct Progress {
    std::atomic<std::int64_t> version_begun{0};
    std::atomic<std::int64_t> version_done{0};
    std::atomic<std::int64_t> seq_begun{0};
    std::atomic<std::int64_t> seq_done{0};
    char error[512] = {};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

class SharedProgress {
  public:
    SharedProgress() {
        void* p = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        progress_ = new (p) Progress;
    }
    ~SharedProgress() { ::munmap(progress_, sizeof(Progress)); }
    Progress* operator->() const { return progress_; }
    Progress& operator*() const { return *progress_; }

  private:
    Progress* progress_;
};

// Version n is recognisable from its content alone; the size grows with n (and starts
// over every 2000 versions, so that the long run stays quick).
json::value version_document(std::int64_t n) {
    json::array payload;
    const std::int64_t items = 1 + n % 2000;
    for (std::int64_t i = 0; i < items; ++i)
        payload.emplace_back("version " + std::to_string(n) + " item " + std::to_string(i) +
                             " ...............................................");
    return json::object{{"version", n}, {"payload", std::move(payload)}};
}

json::value event(std::int64_t seq) {
    return json::object{{"seq", seq}, {"peer", "10.0.0.1"}};
}

// Writes the next version of the document and appends the next event, forever.
int run_writer(Progress& p, const std::string& doc, const std::string& events) {
    try {
        for (;;) {
            const std::int64_t v = p.version_begun.load() + 1;
            const json::value next = version_document(v);
            p.version_begun.store(v);
            save_json(doc, next);
            p.version_done.store(v);

            const std::int64_t s = p.seq_begun.load() + 1;
            p.seq_begun.store(s);
            append_json_array(events, event(s));
            p.seq_done.store(s);
        }
    } catch (const std::exception& e) {
        std::strncpy(p.error, e.what(), sizeof p.error - 1);
    }
    return 1;
}

// What a write cut off leaves at the temporary name: part of a document, or a longer
// file whose tail would show if the next write did not empty it first.
std::string leftover_text(const std::string& text, std::mt19937& rng) {
    if (rng() % 2)
        return text.substr(0, std::uniform_int_distribution<std::size_t>(0, text.size())(rng));
    return text + "\n  \"tail that must not survive\"\n]}";
}

// The version on disk: the one the killed writer had begun or the one before it, never
// older than what was there before this writer ran. 0 when it is neither.
std::int64_t version_on_disk(const std::string& doc, std::int64_t before, std::int64_t begun) {
    const std::string text = read_file(doc);
    for (std::int64_t v : {begun - 1, begun})
        if (v >= before && v > 0 && text == json_text(version_document(v)))
            return v;
    ADD_FAILURE() << "document is neither version " << begun - 1 << " nor " << begun << " (was "
                  << before << "); it starts: " << text.substr(0, 120);
    return 0;
}

// The newest sequence number in the event log, after checking that it holds exactly the
// cap of consecutive events in the text form. 0 when it does not.
std::int64_t last_seq_on_disk(const std::string& events, std::int64_t before, std::int64_t begun) {
    const json::value log = load_json(events, nullptr);
    if (!log.is_array()) {
        ADD_FAILURE() << "event log does not read as an array";
        return 0;
    }
    const json::array& a = log.as_array();
    if (a.size() != DEFAULT_MAX_ITEMS) {
        ADD_FAILURE() << "event log holds " << a.size() << " elements";
        return 0;
    }
    const std::int64_t last = a.back().at("seq").as_int64();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != event(last - static_cast<std::int64_t>(a.size() - 1 - i))) {
            ADD_FAILURE() << "event " << i << " breaks the sequence ending at " << last;
            return 0;
        }
    if (last < before || (last != begun && last != begun - 1)) {
        ADD_FAILURE() << "event log ends at " << last << ", writer had begun " << begun << " (was "
                      << before << ")";
        return 0;
    }
    EXPECT_EQ(read_file(events), json_text(log)) << "event log text form";
    return last;
}

TEST(CrashConsistencyTest, KilledWritersLeaveThePreviousOrTheNextVersion) {
    TempHome::wipe();
    const long kills = env_count("VELQUOR_CRASH_KILLS", 60);
    const std::string doc = TempHome::path() + "/crash/doc.json";
    const std::string events = TempHome::path() + "/crash/events.json";

    std::int64_t version = 1;
    save_json(doc, version_document(version));
    json::array full;
    for (std::int64_t s = 1; s <= static_cast<std::int64_t>(DEFAULT_MAX_ITEMS); ++s)
        full.push_back(event(s));
    std::int64_t seq = static_cast<std::int64_t>(DEFAULT_MAX_ITEMS);
    save_json(events, full);

    // A failure replays with VELQUOR_CRASH_SEED set to the seed it printed.
    const unsigned seed = static_cast<unsigned>(
        env_count("VELQUOR_CRASH_SEED", static_cast<long>(std::random_device{}() >> 1)));
    std::cout << "crash loop: seed " << seed << " (VELQUOR_CRASH_SEED)\n" << std::flush;
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("VELQUOR_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    SharedProgress p;
    long survived = 0, inside_write = 0, left_tmp = 0, planted = 0, started_over_tmp = 0;
    for (long k = 0; k < kills && !HasFailure(); ++k) {
        bool leftover = file_exists(doc + ".tmp") || file_exists(events + ".tmp");
        // Kills rarely land in the short span a temporary file exists; leave one by hand
        // now and then, so that every run meets such leftovers often.
        if (!leftover && rng() % 3 == 0) {
            write_file(doc + ".tmp", leftover_text(json_text(version_document(version + 1)), rng));
            write_file(events + ".tmp", leftover_text(read_file(events), rng));
            leftover = true;
            ++planted;
        }
        p->version_begun = p->version_done = version;
        p->seq_begun = p->seq_done = seq;
        ChildProcess writer = ChildProcess::spawn([&] { return run_writer(*p, doc, events); });

        // Most runs must first show that they write despite what the last kill left; the
        // others are killed at any moment from their start.
        const bool early = rng() % 4 == 0;
        if (!early) {
            const bool wrote = wait_for(
                [&] { return (p->version_done > version && p->seq_done > seq) || writer.poll(); },
                HANG);
            ASSERT_TRUE(wrote) << "writer made no progress in run " << k;
            ASSERT_FALSE(writer.poll()) << "writer failed in run " << k << ": " << p->error;
            started_over_tmp += leftover;
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
        const int status = writer.kill_and_reap();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "writer ended by itself in run " << k << ": " << p->error;

        inside_write += p->version_begun != p->version_done || p->seq_begun != p->seq_done;
        left_tmp += file_exists(doc + ".tmp") || file_exists(events + ".tmp");
        version = version_on_disk(doc, version, p->version_begun);
        seq = last_seq_on_disk(events, seq, p->seq_begun);
        survived += !HasFailure();
    }
    std::cout << "crash loop: " << survived << " of " << kills << " kills survived; "
              << inside_write << " landed inside a write and " << left_tmp
              << " left a temporary file; " << started_over_tmp
              << " runs wrote over a leftover temporary file (" << planted
              << " of them planted); document at version " << version << ", event log ending at "
              << seq << "\n";
    ASSERT_EQ(survived, kills);
    // Kills that never cut a write off would prove nothing.
    EXPECT_GT(inside_write, 0);

    // Whatever the last kill left behind, the next writes in this process succeed.
    save_json(doc, version_document(version + 1));
    append_json_array(events, event(seq + 1));
    EXPECT_EQ(version_on_disk(doc, version + 1, version + 1), version + 1);
    EXPECT_EQ(last_seq_on_disk(events, seq + 1, seq + 1), seq + 1);
    EXPECT_FALSE(file_exists(doc + ".tmp"));
    EXPECT_FALSE(file_exists(events + ".tmp"));
}

} // namespace
} // namespace velquor::test
