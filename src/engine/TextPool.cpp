/*
 * Stores each distinct text once, end to end in one string, with ends_ marking where each numbered
 * text stops, so text n spans ends_[n-1] to ends_[n]. A linear-probing table of number + 1 finds a
 * text's number by its hash. intern grows that table before any other change and appends only
 * texts not yet seen. extend_from replays another pool's later texts in order, so the numbers
 * match.
 */
#include "engine/TextPool.h"

#include <functional>
#include <limits>
#include <stdexcept>

namespace velquor {

namespace {

std::size_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

} // namespace

std::string_view TextPool::text(std::uint32_t id) const {
    // Text 0 starts at offset 0; id must be below size().
    const std::uint32_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(chars_).substr(begin, ends_[id] - begin);
}

std::size_t TextPool::find_slot(std::string_view text, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // Stops at a free slot or an equal text; the three-quarter load limit in intern keeps a free
    // slot to stop at.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask)
        if (slots_[i] == 0 || this->text(slots_[i] - 1) == text)
            return i;
}

void TextPool::grow_slots() {
    std::vector<std::uint32_t> grown(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const std::size_t mask = grown.size() - 1;
    // The table keeps no hashes, so each text is hashed again.
    for (std::uint32_t id = 0; id < ends_.size(); ++id) {
        std::size_t i = hash_of(text(id)) & mask;
        while (grown[i] != 0)
            i = (i + 1) & mask;
        grown[i] = id + 1;
    }
    slots_.swap(grown);
}

std::uint32_t TextPool::intern(std::string_view text) {
    // Everything that can fail comes before the first change.
    if ((ends_.size() + 1) * 4 > slots_.size() * 3)
        grow_slots();
    const std::size_t hash = hash_of(text);
    const std::size_t slot = find_slot(text, hash);
    if (slots_[slot] != 0)
        return slots_[slot] - 1;
    // Offsets in ends_ are 32-bit, and numbers must stay below NONE.
    if (chars_.size() + text.size() > std::numeric_limits<std::uint32_t>::max() ||
        ends_.size() >= NONE)
        throw std::length_error("too many texts in the records index");
    // Room for the new end is made before chars_ grows, so no failure can come between the two.
    if (ends_.size() == ends_.capacity())
        ends_.reserve(ends_.size() * 2 + 64);
    chars_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
    slots_[slot] = static_cast<std::uint32_t>(ends_.size());
    return static_cast<std::uint32_t>(ends_.size() - 1);
}

void TextPool::extend_from(const TextPool& source) {
    // For example, with 3 texts here and 5 in source, texts 3 and 4 are interned and each must
    // come back under its own number.
    for (std::size_t id = size(); id < source.size(); ++id)
        if (intern(source.text(static_cast<std::uint32_t>(id))) != id)
            throw std::logic_error("text pool is no copy of its source");
}

} // namespace velquor
