#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// Texts kept once each, named by dense numbers in the order they first came. The records
// index keeps a number where its records repeat an address, a name, a state or an action.
class TextPool {
  public:
    // Stands for no text at all, as for a record without a process name.
    static constexpr std::uint32_t NONE = UINT32_MAX;

    // The number of `text`, which is added when new. A failure (no memory, more than 4 GiB
    // of text) changes nothing.
    std::uint32_t intern(std::string_view text);
    std::string_view text(std::uint32_t id) const;
    std::size_t size() const { return ends_.size(); }

    // Takes the texts that `source` holds beyond this pool's, under the same numbers: a
    // pool that takes only from one source stays its copy.
    void extend_from(const TextPool& source);

  private:
    std::size_t find_slot(std::string_view text, std::size_t hash) const;
    void grow_slots();

    std::string chars_;
    std::vector<std::uint32_t> ends_;  // where each text ends in chars_
    std::vector<std::uint32_t> slots_; // text number + 1 by hash, 0 where free
};

} // namespace velquor
