/*
 * Keeps packed records in a deque in the order their keys first came, and finds them by key
 * through an open-addressing table of 64-bit slots, each holding the key's 32-bit hash and the
 * record's position + 1. Keys are never stored: when a probe meets an equal hash, it rebuilds the
 * candidate's key from the packed record and the shared text pool and compares. file() packs the
 * record's texts into the pool and grows the table before it overwrites or appends. Each filing or
 * action change lists the position in changes_ once, until take_changes hands the list over and
 * clears the marks.
 */
#include "engine/RecordsIndex.h"

#include <functional>
#include <stdexcept>

namespace velquor {

namespace {

// Folds the upper half of a 64-bit std::hash onto the lower, so both halves reach the 32 bits a
// slot keeps.
std::uint32_t hash_of(std::string_view key) {
    const std::size_t h = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::uint32_t slot_hash(std::uint64_t slot) {
    return static_cast<std::uint32_t>(slot >> 32);
}

// The lower 32 bits hold position + 1, so a used slot is never 0; the record at position 0 is
// stored as 1, hence the minus one.
std::size_t slot_position(std::uint64_t slot) {
    return static_cast<std::size_t>(slot & 0xffffffffu) - 1;
}

} // namespace

// Linear probing from hash & mask, which needs a power-of-two table size (64, then doubled).
// Returns the slot holding key or the first free slot, and ends only because the load limit in
// file() always leaves a free slot; slots_ must not be empty.
std::size_t RecordsIndex::find_slot(std::string_view key, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::string candidate;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == 0)
            return i;
        // The hash is compared first, so only slots with an equal hash pay for rebuilding a key.
        if (slot_hash(slot) != hash)
            continue;
        candidate.clear();
        append_record_key(candidate, records_[slot_position(slot)], texts_);
        if (candidate == key)
            return i;
    }
}

void RecordsIndex::grow_slots() {
    // Rehashing uses only the hash stored in each slot, so no key is rebuilt and no position
    // changes.
    std::vector<std::uint64_t> grown(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const std::size_t mask = grown.size() - 1;
    for (const std::uint64_t slot : slots_) {
        if (slot == 0)
            continue;
        std::size_t i = slot_hash(slot) & mask;
        while (grown[i] != 0)
            i = (i + 1) & mask;
        grown[i] = slot;
    }
    slots_.swap(grown);
}

void RecordsIndex::reserve_change() {
    // Reserving here, before any visible change, lets note_change push_back without throwing,
    // which is why it can be noexcept.
    if (changes_.size() == changes_.capacity())
        changes_.reserve(changes_.size() * 2 + 64);
}

void RecordsIndex::note_change(std::size_t position) noexcept {
    PackedRecord& rec = records_[position];
    // The changed flag keeps a position listed only once between calls to take_changes.
    if (!rec.changed) {
        rec.changed = true;
        changes_.push_back(static_cast<std::uint32_t>(position));
    }
}

void RecordsIndex::file(const ConnectionRecord& rec) {
    // Everything that can fail comes before the first change that a reader could see: new
    // texts in the pool and a larger table are no such change.
    const std::string key = record_key(rec);
    const std::uint32_t hash = hash_of(key);
    const PackedRecord packed = pack(rec, texts_);
    reserve_change();
    // Keeps the table at most three quarters full: with 64 slots and 48 records, (48 + 1) * 4 =
    // 196 > 192 grows it to 128 before the 49th record. An empty table (0 slots) grows to 64 on
    // the first filing.
    if ((records_.size() + 1) * 4 > slots_.size() * 3)
        grow_slots();
    const std::size_t slot = find_slot(key, hash);
    if (slots_[slot] != 0) {
        const std::size_t position = slot_position(slots_[slot]);
        // The freshly packed record replaces the old one whole, so the old changed flag is put
        // back; note_change then still knows whether the position is already listed.
        const bool changed = records_[position].changed;
        records_[position] = packed;
        records_[position].changed = changed;
        note_change(position);
        return;
    }
    // Position + 1 must fit the lower 32 bits of a slot.
    if (records_.size() >= 0xffffffffu)
        throw std::length_error("too many records in the records index");
    records_.push_back(packed);
    // After the push_back, size() equals the new position + 1.
    slots_[slot] = (std::uint64_t(hash) << 32) | records_.size();
    note_change(records_.size() - 1);
}

std::optional<std::size_t> RecordsIndex::position_of(std::string_view key) const {
    if (slots_.empty())
        return std::nullopt;
    const std::uint64_t slot = slots_[find_slot(key, hash_of(key))];
    if (slot == 0)
        return std::nullopt;
    return slot_position(slot);
}

std::optional<const ConnectionRecord> RecordsIndex::find(std::string_view key) const {
    if (const auto position = position_of(key))
        return record(*position);
    return std::nullopt;
}

const ConnectionRecord RecordsIndex::record(std::size_t position) const {
    // at() throws std::out_of_range for a position past the end.
    return unpack(records_.at(position), texts_);
}

std::string RecordsIndex::key(std::size_t position) const {
    std::string out;
    append_record_key(out, records_.at(position), texts_);
    return out;
}

void RecordsIndex::set_action(std::size_t position, std::string_view action) {
    PackedRecord& rec = records_.at(position);
    // Interning and reserving come first, so a failure leaves the record as it was.
    const std::uint32_t id = texts_.intern(action);
    reserve_change();
    rec.action = id;
    note_change(position);
}

std::vector<std::uint32_t> RecordsIndex::take_changes() {
    std::vector<std::uint32_t> taken;
    // The swap leaves changes_ empty, and clearing the flags lets each position be listed again on
    // its next change.
    taken.swap(changes_);
    for (const std::uint32_t position : taken)
        records_[position].changed = false;
    return taken;
}

} // namespace velquor
