#pragma once

#include "engine/PackedRecord.h"
#include "engine/RecordsIndex.h"
#include "engine/TextPool.h"
#include "views/SortedRows.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor {

// The rows of the connection view: every record of the records index that passes the
// filter, newest observed_at first, ties in index order; always the rows that
// filter_connections rebuilds from scratch. The index grows with the uptime and a scan
// changes a few thousand of its records, so the rows follow what changed: the view keeps
// its own copy of the records (read without state_lock while the worker files more), takes
// the index's changes under the lock, and tells its listener which runs of rows leave and
// enter. A filter change looks at every record, in steps between which the window's events
// run.
class ConnectionRows {
  public:
    // What the view's model passes on to its view; rows are changed between each
    // about_to/done pair.
    class Listener {
      public:
        virtual void rows_about_to_be_removed(std::size_t first, std::size_t last) = 0;
        virtual void rows_removed() = 0;
        virtual void rows_about_to_be_inserted(std::size_t first, std::size_t last) = 0;
        virtual void rows_inserted() = 0;
        virtual void row_changed(std::size_t row) = 0;
        virtual void about_to_reset() = 0;
        virtual void reset_done() = 0;

      protected:
        ~Listener() = default;
    };

    // What the index changed: positions with their records as they are now.
    struct Update {
        std::vector<std::pair<std::uint32_t, PackedRecord>> records;
    };

    // Records that a filter change looks at per step.
    static constexpr std::size_t FILTER_STEP = std::size_t(1) << 16;
    // A table view keeps a record per row and walks all of them for every run of rows that
    // leaves (about 10 ns a row), for a run that enters a twentieth of that, for a reset a
    // quarter. An update is told run by run while that walks no more rows than a reset
    // would, or than this many; otherwise it is one reset.
    static constexpr std::size_t SIGNAL_WORK = std::size_t(1) << 18;

    // Tests pass smaller limits, to see the steps and the resets on a few records.
    explicit ConnectionRows(std::size_t filter_step = FILTER_STEP,
                            std::size_t signal_work = SIGNAL_WORK);
    ConnectionRows(const ConnectionRows&) = delete;
    ConnectionRows& operator=(const ConnectionRows&) = delete;

    // With state_lock held: takes the changes of the index since the last call, and the
    // texts they use. One view per index takes them.
    Update collect(RecordsIndex& index);
    // Shows an update: a record under a new key is inserted at its place, a newer record
    // under a known key moves to its place, every other row stays as it is.
    void apply(const Update& update, Listener& listener);

    // A new filter text. The rows change once every record has been looked at: within this
    // call for up to FILTER_STEP records, otherwise over further filter_step calls, while
    // updates go on. A newer filter text replaces one still on its way.
    void set_filter(std::string_view filter_text, Listener& listener);
    bool filtering() const { return job_.has_value(); }
    void filter_step(Listener& listener);

    std::size_t size() const { return shown().size(); }
    std::string cell(std::size_t row, int column) const;
    std::string key(std::size_t row) const;
    std::size_t position(std::size_t row) const { return shown()[row].position; }
    // The lower-cased needle of the rows shown.
    const std::string& needle() const { return needle_.text; }

  private:
    struct RowItem {
        std::int64_t observed_at;
        std::uint32_t position;
    };
    struct NewestFirst {
        const TextPool* texts;
        bool operator()(const RowItem& a, const RowItem& b) const {
            if (a.observed_at != b.observed_at)
                return stamp_text_less(b.observed_at, a.observed_at, *texts);
            return a.position < b.position;
        }
    };
    using Rows = SortedRows<RowItem, NewestFirst>;
    struct Needle {
        std::string text;
        std::vector<std::uint8_t> found; // by text number: 0 not looked at, 1 no, 2 yes
    };
    struct FilterJob {
        Needle needle;
        std::vector<bool> passes; // by position, looked at below `next`
        std::size_t next = 0;
    };
    const Rows& shown() const { return needle_.text.empty() ? all_ : filtered_; }
    Rows& shown() { return needle_.text.empty() ? all_ : filtered_; }
    bool matches(const PackedRecord& rec, Needle& needle);
    void finish_filter(Listener& listener);
    // Both orders sorted afresh, for an update that touches a good part of the rows.
    void rebuild_orders();
    // Takes items out of rows, each run of adjacent rows from the bottom up; `listener` may
    // be null. Inserts sorted items likewise, from the top down.
    static void remove_items(Rows& rows, const std::vector<RowItem>& items, Listener* listener);
    static void insert_items(Rows& rows, const std::vector<RowItem>& items, Listener* listener);
    static std::size_t removal_runs(const Rows& rows, const std::vector<RowItem>& items);
    static std::size_t insertion_runs(const Rows& rows, const std::vector<RowItem>& items);

    const std::size_t filter_step_;
    const std::size_t signal_work_;
    TextPool texts_;
    std::deque<PackedRecord> records_; // by index position
    Rows all_;                         // every position
    Rows filtered_;                    // those that pass a needle that is not empty
    Needle needle_;
    std::vector<bool> passes_; // by position, for a needle that is not empty
    std::optional<FilterJob> job_;
};

} // namespace velquor
