#include "views/ConnectionRows.h"

#include "views/ConnectionFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velquor {
namespace {

using Strings = std::vector<std::string>;

Strings keys_of(const ConnectionRows& rows) {
    Strings keys;
    for (std::size_t r = 0; r < rows.size(); ++r)
        keys.push_back(rows.key(r));
    return keys;
}

// What a view learns through the listener: it replays every run on a plain list of keys,
// reading the rows only where it is told that they entered, and notes what it heard.
class ReplayingView : public ConnectionRows::Listener {
  public:
    explicit ReplayingView(const ConnectionRows& rows) : rows_(rows) {}

    Strings keys;
    Strings heard;

    void rows_about_to_be_removed(std::size_t first, std::size_t last) override {
        pending(first, last, keys.size() - 1);
        heard.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
    }
    void rows_removed() override {
        if (first_ > last_ || last_ >= keys.size())
            return;
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(first_),
                   keys.begin() + static_cast<std::ptrdiff_t>(last_) + 1);
        EXPECT_EQ(keys.size(), rows_.size());
    }
    void rows_about_to_be_inserted(std::size_t first, std::size_t last) override {
        pending(first, last, keys.size() + last - first);
        heard.push_back("insert " + std::to_string(first) + "-" + std::to_string(last));
    }
    void rows_inserted() override {
        ASSERT_EQ(keys.size() + last_ - first_ + 1, rows_.size());
        for (std::size_t r = first_; r <= last_; ++r)
            keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(r), rows_.key(r));
    }
    void row_changed(std::size_t row) override {
        ASSERT_LT(row, keys.size());
        EXPECT_EQ(keys[row], rows_.key(row));
        heard.push_back("change " + std::to_string(row));
    }
    void about_to_reset() override { heard.push_back("reset"); }
    void reset_done() override { keys = keys_of(rows_); }

  private:
    void pending(std::size_t first, std::size_t last, std::size_t bound) {
        EXPECT_LE(first, last);
        EXPECT_LE(last, bound);
        first_ = first;
        last_ = last;
    }

    const ConnectionRows& rows_;
    std::size_t first_ = 0, last_ = 0;
};

// The nine cells as the view's columns give them, from the record itself.
Strings cells_of(const ConnectionRecord& r) {
    return {r.proto,
            r.local_ip + ":" + std::to_string(r.local_port),
            r.remote_ip + ":" + std::to_string(r.remote_port),
            r.state,
            r.pid ? std::to_string(*r.pid) : "",
            r.process_name.value_or(""),
            r.classification,
            r.action,
            r.observed_at};
}

// The rows equal those of a full rebuild from the index: records, order and every cell.
void expect_full_rebuild(const ConnectionRows& rows, const RecordsIndex& index,
                         const std::string& filter) {
    const std::vector<std::size_t> expected = filter_connections(index, filter);
    ASSERT_EQ(rows.size(), expected.size()) << "filter \"" << filter << "\"";
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(rows.position(r), expected[r]) << "row " << r << ", filter \"" << filter << "\"";
        const Strings cells = cells_of(index.record(expected[r]));
        for (int c = 0; c < static_cast<int>(cells.size()); ++c)
            ASSERT_EQ(rows.cell(r, c), cells[static_cast<std::size_t>(c)]) << "row " << r;
        ASSERT_EQ(rows.key(r), index.key(expected[r]));
    }
}

void refresh(ConnectionRows& rows, RecordsIndex& index, ReplayingView& view,
             const std::string& filter) {
    const ConnectionRows::Update update = rows.collect(index);
    rows.apply(update, view);
    rows.set_filter(filter, view);
}

ConnectionRecord record(int port, const std::string& stamp, const std::string& name = "java") {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = port;
    r.remote_ip = "198.51.100." + std::to_string(port);
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.pid = 812;
    r.process_name = name;
    r.observed_at = stamp;
    r.classification = "i2p_likely";
    r.action = "observe";
    return r;
}

std::string at_second(int s) {
    return "2024-05-01T10:00:" + std::string(s < 10 ? "0" : "") + std::to_string(s) + "+00:00";
}

TEST(ConnectionRowsTest, ANewKeyEntersAndAKnownKeyMovesAndNothingElseIsTouched) {
    RecordsIndex index;
    ConnectionRows rows;
    ReplayingView view(rows);
    for (int port = 1; port <= 3; ++port)
        index.file(record(port, at_second(port)));
    refresh(rows, index, view, "");
    EXPECT_EQ(view.heard, (Strings{"insert 0-2"}));
    const std::string a = index.key(0), b = index.key(1), c = index.key(2);
    EXPECT_EQ(view.keys, (Strings{c, b, a}));

    // A scan sees a new connection and the first one again: the first leaves its row and
    // both enter the top as one run.
    view.heard.clear();
    index.file(record(4, at_second(4)));
    index.file(record(1, at_second(5)));
    refresh(rows, index, view, "");
    const std::string d = index.key(3);
    EXPECT_EQ(view.heard, (Strings{"remove 2-2", "insert 0-1"}));
    EXPECT_EQ(view.keys, (Strings{a, d, c, b}));

    // A changed action, or a sighting with the same stamp, changes a row in place.
    view.heard.clear();
    index.set_action(1, "block");
    refresh(rows, index, view, "");
    EXPECT_EQ(view.heard, (Strings{"change 3"}));
    EXPECT_EQ(rows.cell(3, 7), "block");
    view.heard.clear();
    index.file(record(3, at_second(3), "java-2"));
    refresh(rows, index, view, "");
    EXPECT_EQ(view.heard, (Strings{"change 2"}));

    // A sighting with an older stamp moves down; one that ties keeps index order.
    view.heard.clear();
    index.file(record(4, at_second(2)));
    refresh(rows, index, view, "");
    EXPECT_EQ(view.heard, (Strings{"remove 1-1", "insert 3-3"}));
    EXPECT_EQ(view.keys, (Strings{a, c, b, d}));
    expect_full_rebuild(rows, index, "");

    // Nothing filed: nothing heard.
    view.heard.clear();
    refresh(rows, index, view, "");
    EXPECT_TRUE(view.heard.empty());

    // Under a filter, a record whose action no longer matches leaves, one that now
    // matches enters, and the others stay.
    refresh(rows, index, view, "observe");
    EXPECT_EQ(view.heard, (Strings{"reset"}));
    EXPECT_EQ(view.keys, (Strings{a, c, d}));
    view.heard.clear();
    index.set_action(1, "observe");
    index.set_action(2, "block");
    refresh(rows, index, view, "observe");
    EXPECT_EQ(view.heard, (Strings{"remove 1-1", "insert 1-1"}));
    EXPECT_EQ(view.keys, (Strings{a, b, d}));
    expect_full_rebuild(rows, index, "observe");
}

// Many cycles of filings (new keys, known keys with newer, older, equal and odd stamps),
// action changes and filter changes taken in steps; after each, the rows are those of a
// full rebuild, and a view that only replays what it heard has the same rows.
TEST(ConnectionRowsTest, FollowsTheIndexExactlyAsAFullRebuildOverManyCycles) {
    const char* const filters[] = {"",  "java", " 198.51.100.1", "ESTAB", "été", "BLOCK ",
                                   "x", "::"};
    const char* const names[] = {"java", "Java", "RÉSEAU-ÉTÉ", "", "sshd"};
    const char* const states[] = {"ESTAB", "TIME-WAIT", "LISTEN"};
    const char* const actions[] = {"observe", "block", "redirect"};
    const char* const odd_stamps[] = {"", "later", "2024-05-01T10:00:05.000000+00:00",
                                      "2024-05-01T10:00:05"};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        RecordsIndex index;
        // Small steps and, for half the seeds, little room for runs, so that both ways of
        // showing an update and filters in flight all happen.
        ConnectionRows rows(5, seed % 2 ? 40 : ConnectionRows::SIGNAL_WORK);
        ReplayingView view(rows);
        std::string filter;
        std::size_t resets = 0, runs = 0;
        for (int cycle = 0; cycle < 120; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            for (int n = pick(25); n > 0; --n) {
                ConnectionRecord r = record(1 + pick(12), "");
                r.proto = pick(4) ? "tcp" : "udp";
                r.remote_ip = pick(6) ? "198.51.100." + std::to_string(1 + pick(4)) : "::";
                r.state = states[pick(3)];
                if (pick(3) == 0)
                    r.pid.reset();
                const int name = pick(6);
                r.process_name = name == 5 ? std::nullopt : std::optional(std::string(names[name]));
                r.action = actions[pick(3)];
                // Three stamps per cycle make ties; now and then an older or an odd one.
                const int when = pick(10) == 0 ? pick(cycle + 1) : cycle;
                r.observed_at = "2024-05-01T1" + std::to_string(when / 3600) + ":" +
                                std::to_string(10 + when / 60 % 50) + ":" +
                                std::to_string(10 + when % 50) +
                                std::string(pick(3) == 0 ? ""
                                            : pick(2)    ? ".250000"
                                                         : ".500000") +
                                "+00:00";
                if (pick(30) == 0)
                    r.observed_at = odd_stamps[pick(4)];
                index.file(r);
            }
            if (!index.empty() && pick(3) == 0)
                index.set_action(static_cast<std::size_t>(pick(static_cast<int>(index.size()))),
                                 actions[pick(3)]);
            if (pick(4) == 0)
                filter = filters[pick(8)];
            view.heard.clear();
            refresh(rows, index, view, filter);
            for (int steps = pick(3); steps > 0 && rows.filtering(); --steps)
                rows.filter_step(view);
            for (const std::string& h : view.heard)
                (h == "reset" ? resets : runs) += 1;
            // While a filter is on its way, the rows are those of the filter shown.
            expect_full_rebuild(rows, index, rows.filtering() ? rows.needle() : filter);
            ASSERT_EQ(view.keys, keys_of(rows));
        }
        while (rows.filtering())
            rows.filter_step(view);
        expect_full_rebuild(rows, index, filter);
        ASSERT_EQ(view.keys, keys_of(rows));
        EXPECT_GT(runs, 0u);
        if (seed % 2) {
            EXPECT_GT(resets, 0u);
        }
    }
}

TEST(ConnectionRowsTest, AFilterOverManyRecordsTakesStepsAndLosesNothingFiledMeanwhile) {
    RecordsIndex index;
    ConnectionRows rows(4);
    ReplayingView view(rows);
    for (int port = 1; port <= 10; ++port)
        index.file(record(port, at_second(port), port % 2 ? "java" : "sshd"));
    refresh(rows, index, view, "");

    view.heard.clear();
    rows.set_filter(" JAVA", view);
    EXPECT_TRUE(rows.filtering());
    EXPECT_EQ(rows.needle(), "");
    EXPECT_TRUE(view.heard.empty()); // the rows shown stay until the filter is done
    rows.filter_step(view);
    EXPECT_TRUE(rows.filtering());

    // A scan completes meanwhile: a new java record, a record already looked at that no
    // longer matches, one not yet looked at that now does.
    index.file(record(11, at_second(11)));
    index.file(record(1, at_second(12), "sshd"));
    index.file(record(10, at_second(13), "java"));
    refresh(rows, index, view, " JAVA");
    EXPECT_TRUE(rows.filtering());
    expect_full_rebuild(rows, index, "");
    while (rows.filtering())
        rows.filter_step(view);
    EXPECT_EQ(view.heard.back(), "reset");
    expect_full_rebuild(rows, index, "java");
    EXPECT_EQ(view.keys, keys_of(rows));

    // A newer filter text replaces one on its way; going back to the text shown ends it.
    rows.set_filter("sshd", view);
    rows.set_filter("198.51.100.1", view);
    while (rows.filtering())
        rows.filter_step(view);
    expect_full_rebuild(rows, index, "198.51.100.1");
    rows.set_filter("sshd", view);
    EXPECT_TRUE(rows.filtering());
    rows.set_filter(" 198.51.100.1 ", view);
    EXPECT_FALSE(rows.filtering());
    expect_full_rebuild(rows, index, "198.51.100.1");

    // Up to one step's worth of records, a filter is done at once.
    ConnectionRows small(100);
    ReplayingView small_view(small);
    RecordsIndex small_index;
    small_index.file(record(1, at_second(1)));
    refresh(small, small_index, small_view, "nothing");
    EXPECT_FALSE(small.filtering());
    EXPECT_EQ(small.size(), 0u);
}

} // namespace
} // namespace velquor
