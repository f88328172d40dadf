/*
 * Keeps the connection view's rows in step with the records index by applying only what changed.
 * collect copies the changed packed records and the index's texts under state_lock. apply then
 * updates the private record copy and both sorted orders, and tells the listener which runs of
 * rows leave and enter, or sends one reset when that costs the view less. A filter change runs as
 * a FilterJob over the records in chunks of filter_step_, and finish_filter swaps in its needle
 * and passes at the end. While a job is on its way, apply keeps it current for the records it has
 * already looked at.
 */
#include "views/ConnectionRows.h"

#include "views/ConnectionCells.h"
#include "views/ConnectionFilter.h"

#include <algorithm>
#include <functional>

namespace velquor {

ConnectionRows::ConnectionRows(std::size_t filter_step, std::size_t signal_work)
    : filter_step_(filter_step), signal_work_(signal_work), all_(NewestFirst{&texts_}),
      filtered_(NewestFirst{&texts_}) {}

ConnectionRows::Update ConnectionRows::collect(RecordsIndex& index) {
    Update update;
    // Room first: changes once taken must reach the copy.
    update.records.reserve(index.change_count());
    // The texts are taken before the changes, so the copy's pool has the texts that the taken
    // records refer to.
    texts_.extend_from(index.texts());
    for (const std::uint32_t position : index.take_changes())
        update.records.emplace_back(position, index.packed(position));
    return update;
}

// needle.found must cover every text id in use; apply and filter_step resize it to the pool size
// before they call this.
bool ConnectionRows::matches(const PackedRecord& rec, Needle& needle) {
    if (needle.text.empty())
        return true;
    // The six searched fields. Texts repeat across records: each is looked at once.
    const std::uint32_t fields[] = {rec.local_ip, rec.remote_ip,      rec.process_name,
                                    rec.state,    rec.classification, rec.action};
    for (const std::uint32_t id : fields) {
        // NONE, an absent process name, is skipped and never looked up.
        if (id == TextPool::NONE)
            continue;
        std::uint8_t& found = needle.found[id];
        if (found == 0)
            found = text_matches(texts_.text(id), needle.text) ? 2 : 1;
        if (found == 2)
            return true;
    }
    return false;
}

// Counts the runs of adjacent rows the items occupy: rows 3, 4, 5 and 9 make two runs. Each item's
// row is taken as its lower_bound, so every item must already be in rows.
std::size_t ConnectionRows::removal_runs(const Rows& rows, const std::vector<RowItem>& items) {
    std::vector<std::size_t> at;
    at.reserve(items.size());
    for (const RowItem& item : items)
        at.push_back(rows.lower_bound(item));
    std::sort(at.begin(), at.end());
    std::size_t runs = 0;
    for (std::size_t i = 0; i < at.size(); ++i)
        runs += i == 0 || at[i] != at[i - 1] + 1;
    return runs;
}

// Counts the groups of consecutive items that land in the same gap: items going before rows 2, 2
// and 7 make two runs. The items must be sorted in row order.
std::size_t ConnectionRows::insertion_runs(const Rows& rows, const std::vector<RowItem>& items) {
    std::size_t runs = 0, previous = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t at = rows.lower_bound(items[i]);
        runs += i == 0 || at != previous;
        previous = at;
    }
    return runs;
}

void ConnectionRows::remove_items(Rows& rows, const std::vector<RowItem>& items,
                                  Listener* listener) {
    std::vector<std::size_t> at;
    at.reserve(items.size());
    for (const RowItem& item : items)
        at.push_back(rows.lower_bound(item));
    // From the bottom up, so that the rows above keep their numbers.
    std::sort(at.begin(), at.end(), std::greater<>());
    // The positions fall in descending order and are grouped while each is one less than the one
    // before, so 9, 8, 7, 3 give the runs 7..9 and 3..3.
    for (std::size_t i = 0; i < at.size();) {
        std::size_t j = i + 1;
        while (j < at.size() && at[j] + 1 == at[j - 1])
            ++j;
        const std::size_t first = at[j - 1], last = at[i];
        if (listener)
            listener->rows_about_to_be_removed(first, last);
        rows.erase(first, last - first + 1);
        if (listener)
            listener->rows_removed();
        i = j;
    }
}

void ConnectionRows::insert_items(Rows& rows, const std::vector<RowItem>& items,
                                  Listener* listener) {
    std::vector<std::size_t> at;
    at.reserve(items.size());
    for (const RowItem& item : items)
        at.push_back(rows.lower_bound(item));
    // Items that go between the same two rows enter as one run.
    std::size_t inserted = 0;
    for (std::size_t i = 0; i < items.size();) {
        std::size_t j = i + 1;
        while (j < items.size() && at[j] == at[i])
            ++j;
        // Each at was found before anything was inserted, so every run is shifted by the count
        // already inserted above it: runs of 2 at row 0 and 1 at row 5 go in at rows 0 and 7.
        const std::size_t first = at[i] + inserted, count = j - i;
        if (listener)
            listener->rows_about_to_be_inserted(first, first + count - 1);
        rows.insert(first, items.data() + i, count);
        if (listener)
            listener->rows_inserted();
        inserted += count;
        i = j;
    }
}

// filtered_ takes only the items whose passes_ bit is set, and only for a needle that is not
// empty, the same test shown() uses.
void ConnectionRows::rebuild_orders() {
    std::vector<RowItem> items;
    items.reserve(records_.size());
    for (std::size_t p = 0; p < records_.size(); ++p)
        items.push_back({records_[p].observed_at, static_cast<std::uint32_t>(p)});
    std::sort(items.begin(), items.end(), NewestFirst{&texts_});
    all_.clear();
    filtered_.clear();
    for (const RowItem& item : items) {
        all_.push_back(item);
        if (!needle_.text.empty() && passes_[item.position])
            filtered_.push_back(item);
    }
}

void ConnectionRows::apply(const Update& update, Listener& listener) {
    // An empty update changes nothing and sends no signal.
    if (update.records.empty())
        return;
    const bool filtered = !needle_.text.empty();
    // found grows to cover the texts that collect added; the new ids start at 0, which means not
    // looked at yet.
    needle_.found.resize(texts_.size());
    // The copy grows to one past the highest position in the update; a position at or past the old
    // size is a new record.
    std::size_t new_size = records_.size();
    for (const auto& [position, rec] : update.records)
        new_size = std::max<std::size_t>(new_size, std::size_t(position) + 1);

    // Where each record stood and where it goes, in the whole order and among the rows shown.
    std::vector<RowItem> leave_all, enter_all, leave, enter, in_place;
    std::vector<bool> now_shown;
    now_shown.reserve(update.records.size());
    for (const auto& [position, rec] : update.records) {
        const RowItem after{rec.observed_at, position};
        const bool now = matches(rec, needle_);
        now_shown.push_back(now);
        if (position >= records_.size()) {
            enter_all.push_back(after);
            if (now)
                enter.push_back(after);
            continue;
        }
        const RowItem before{records_[position].observed_at, position};
        // Without a filter, every known record is shown.
        const bool was = !filtered || passes_[position];
        const bool moved = before.observed_at != after.observed_at;
        if (moved) {
            leave_all.push_back(before);
            enter_all.push_back(after);
        }
        // A shown record leaves when it stops matching or moves, and enters when it starts
        // matching or moves. A moved record therefore leaves its old place and enters its new one,
        // while a record that stays shown and unmoved is only redrawn.
        if (was && (!now || moved))
            leave.push_back(before);
        if (now && (!was || moved))
            enter.push_back(after);
        if (was && now && !moved)
            in_place.push_back(after);
    }

    // The copy first, so that every row reads its new texts while the view hears of the runs.
    records_.resize(new_size);
    if (filtered)
        passes_.resize(new_size);
    // A job on its way needs its passes and its found cache to cover the grown copy and pool as
    // well.
    if (job_) {
        job_->passes.resize(new_size);
        job_->needle.found.resize(texts_.size());
    }
    for (std::size_t i = 0; i < update.records.size(); ++i) {
        const auto& [position, rec] = update.records[i];
        records_[position] = rec;
        if (filtered)
            passes_[position] = now_shown[i];
        // A filter on its way has looked at the records below `next`: it looks again.
        if (job_ && position < job_->next)
            job_->passes[position] = matches(rec, job_->needle);
    }

    const NewestFirst order{&texts_};
    // insert_items groups items by equal lower_bound, which needs them in row order.
    std::sort(enter_all.begin(), enter_all.end(), order);
    std::sort(enter.begin(), enter.end(), order);
    Rows& rows = shown();
    const std::size_t n = rows.size();
    // This is the view cost estimated in the SIGNAL_WORK note: each leaving run walks all n rows,
    // and each entering run walks n/20+1. With n=1000, 3 leaving runs and 10 entering runs, the
    // cost is 3*1000+10*51=3510, which is compared with max(signal_work_, 250).
    const std::size_t work =
        removal_runs(rows, leave) * n + insertion_runs(rows, enter) * (n / 20 + 1);
    if (work > std::max(signal_work_, n / 4)) {
        listener.about_to_reset();
        // Under a reset, both orders are sorted afresh when more than a quarter of all_ changes;
        // otherwise they are patched without signals.
        if (leave_all.size() + enter_all.size() > all_.size() / 4) {
            rebuild_orders();
        } else {
            remove_items(all_, leave_all, nullptr);
            insert_items(all_, enter_all, nullptr);
            if (filtered) {
                remove_items(filtered_, leave, nullptr);
                insert_items(filtered_, enter, nullptr);
            }
        }
        listener.reset_done();
        return;
    }
    // With a filter, all_ is patched here without signals, and filtered_, the shown order, is
    // patched below with signals. Without a filter, all_ is itself the shown order.
    if (filtered) {
        remove_items(all_, leave_all, nullptr);
        insert_items(all_, enter_all, nullptr);
    }
    remove_items(rows, leave, &listener);
    insert_items(rows, enter, &listener);
    for (const RowItem& item : in_place)
        listener.row_changed(rows.lower_bound(item));
}

void ConnectionRows::set_filter(std::string_view filter_text, Listener& listener) {
    std::string needle = filter_needle(filter_text);
    // If the same text is already on its way, its job is kept; any other text drops the job.
    if (job_ && job_->needle.text == needle)
        return;
    job_.reset();
    // Once the old job is dropped, a text equal to the shown needle needs no new job.
    if (needle == needle_.text)
        return;
    job_ = FilterJob{};
    job_->needle.text = std::move(needle);
    filter_step(listener);
}

void ConnectionRows::filter_step(Listener& listener) {
    if (!job_)
        return;
    FilterJob& job = *job_;
    job.passes.resize(records_.size());
    job.needle.found.resize(texts_.size());
    // An empty needle passes everything, so the job finishes in this single step without looking
    // at any record.
    const std::size_t end = job.needle.text.empty()
                                ? records_.size()
                                : std::min(records_.size(), job.next + filter_step_);
    if (!job.needle.text.empty())
        for (std::size_t p = job.next; p < end; ++p)
            job.passes[p] = matches(records_[p], job.needle);
    job.next = end;
    // The job finishes only when every record, including any that apply added meanwhile, has been
    // looked at.
    if (job.next == records_.size())
        finish_filter(listener);
}

void ConnectionRows::finish_filter(Listener& listener) {
    listener.about_to_reset();
    needle_ = std::move(job_->needle);
    passes_ = std::move(job_->passes);
    job_.reset();
    filtered_.clear();
    // With no needle, all_ is shown and passes_ is dropped; otherwise filtered_ is refilled from
    // all_, keeping its sorted order.
    if (needle_.text.empty())
        passes_.clear();
    else
        all_.for_each([&](const RowItem& item) {
            if (passes_[item.position])
                filtered_.push_back(item);
        });
    listener.reset_done();
}

// row counts in the shown order, and position maps it to the record copy.
std::string ConnectionRows::cell(std::size_t row, int column) const {
    return connection_cell(records_[position(row)], texts_, column);
}

std::string ConnectionRows::key(std::size_t row) const {
    std::string out;
    append_record_key(out, records_[position(row)], texts_);
    return out;
}

} // namespace velquor
