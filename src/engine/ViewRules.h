#pragma once

#include "engine/RecordsIndex.h"

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// Lower case by the Unicode case mapping (letters beyond ASCII fold too).
std::string unicode_lower(std::string_view text);

// The filter needle: trimmed of white space, then lower-cased.
std::string filter_needle(std::string_view filter_text);

// Whether the needle occurs in one of the six searched fields; an empty needle keeps all.
bool connection_matches(const ConnectionRecord& rec, const std::string& needle);

// Index entries that pass the filter, newest observed_at first, ties in index order.
std::vector<const RecordsIndex::Entry*> filter_connections(const RecordsIndex& index,
                                                           std::string_view filter_text);

// The rows of the peer view, cell texts as shown, all in one string: the view holds a
// row for every stored peer, and separate strings per cell would cost more than the
// peer's own text.
class PeerRows {
  public:
    static constexpr int CELLS = 5; // ip, hits, action, blocked, last_seen

    std::size_t size() const { return ends_.size() / CELLS; }
    bool empty() const { return ends_.empty(); }
    std::string_view cell(std::size_t row, int column) const;

    void reserve(std::size_t rows) { ends_.reserve(rows * CELLS); }
    void push_back(const std::array<std::string_view, CELLS>& cells);
    // Gives back the room that growing left over.
    void shrink_to_fit();

  private:
    std::string text_;
    std::vector<std::uint32_t> ends_; // where each cell ends in text_
};

// The peer objects of the peers document, blocked first, then by hit count, then by
// last seen, all descending; ties keep document order. A document that is no object
// throws DocumentShapeError.
PeerRows peer_rows(const boost::json::value& peers);

// Sorted rows of the Policies window (address, action) and the Blocklist window; a
// missing "peer_actions" or "ips" gives none, one of another shape throws
// DocumentShapeError.
std::vector<std::pair<std::string, std::string>> policy_rows(const boost::json::value& policies);
std::vector<std::string> blocklist_rows(const boost::json::value& blocklist);

} // namespace velquor
