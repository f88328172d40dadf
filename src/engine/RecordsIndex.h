#pragma once

#include "engine/PackedRecord.h"
#include "engine/TextPool.h"
#include "records/ConnectionRecord.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor {

// Latest record under each record key, in the order each key first entered. The index
// lives as long as the program and gains a key with every new connection, so it keeps its
// records packed (shared texts, numbers as numbers) and rebuilds a ConnectionRecord, or
// its key, for whoever reads one. A position names an entry for good: entries never move.
class RecordsIndex {
  public:
    using Entry = std::pair<std::string, ConnectionRecord>;

    // Files rec under record_key(rec): a known key keeps its place, a new key goes to the
    // end. A failure (no memory) leaves the index as it was.
    void file(const ConnectionRecord& rec);

    std::optional<std::size_t> position_of(std::string_view key) const;
    // Records are made afresh for the reader: const, so that a write meant for the index
    // does not compile instead of changing a copy. A change goes through file() or
    // set_action().
    std::optional<const ConnectionRecord> find(std::string_view key) const;
    const ConnectionRecord record(std::size_t position) const;
    std::string key(std::size_t position) const;
    // Changes the action of the record at `position`, as a peer action does.
    void set_action(std::size_t position, std::string_view action);

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

    // The entries in index order, each made as it is reached.
    class Entries;
    Entries entries() const;

    // For the connection view, which keeps a copy of its own: the records as kept, their
    // texts, and the positions filed or changed since the last call, each once.
    const PackedRecord& packed(std::size_t position) const { return records_.at(position); }
    const TextPool& texts() const { return texts_; }
    std::vector<std::uint32_t> take_changes();
    std::size_t change_count() const { return changes_.size(); }

  private:
    std::size_t find_slot(std::string_view key, std::uint32_t hash) const;
    void grow_slots();
    void reserve_change();
    void note_change(std::size_t position) noexcept;

    std::deque<PackedRecord> records_;
    TextPool texts_;
    // Open addressing by the key's hash: (hash << 32) | (position + 1), 0 where free.
    std::vector<std::uint64_t> slots_;
    std::vector<std::uint32_t> changes_;
};

class RecordsIndex::Entries {
  public:
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Entry;

        iterator(const RecordsIndex* index, std::size_t position)
            : index_(index), position_(position) {}
        Entry operator*() const { return {index_->key(position_), index_->record(position_)}; }
        iterator& operator++() {
            ++position_;
            return *this;
        }
        bool operator==(const iterator& other) const { return position_ == other.position_; }

      private:
        const RecordsIndex* index_;
        std::size_t position_;
    };

    explicit Entries(const RecordsIndex* index) : index_(index) {}
    iterator begin() const { return {index_, 0}; }
    iterator end() const { return {index_, index_->size()}; }

  private:
    const RecordsIndex* index_;
};

inline RecordsIndex::Entries RecordsIndex::entries() const {
    return Entries(this);
}

} // namespace velquor
