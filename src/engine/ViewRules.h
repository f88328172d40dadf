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

// One row of the peer view, cell texts as shown. The five texts share one string: the
// view holds a row for every stored peer, and five strings each would cost more than
// the peer's own text.
class PeerRow {
  public:
    static constexpr int CELLS = 5;
    PeerRow(std::string_view ip, std::string_view hits, std::string_view action,
            std::string_view blocked, std::string_view last_seen);

    std::string_view cell(int column) const;
    std::string_view ip() const { return cell(0); }
    std::string_view hits() const { return cell(1); }
    std::string_view action() const { return cell(2); }
    std::string_view blocked() const { return cell(3); }
    std::string_view last_seen() const { return cell(4); }

  private:
    std::string text_;
    std::array<std::uint32_t, CELLS> ends_{};
};

// The peer objects of the peers document, blocked first, then by hit count, then by
// last seen, all descending; ties keep document order. A document that is no object
// throws DocumentShapeError.
std::vector<PeerRow> peer_rows(const boost::json::value& peers);

// Sorted rows of the Policies window (address, action) and the Blocklist window; a
// missing "peer_actions" or "ips" gives none, one of another shape throws
// DocumentShapeError.
std::vector<std::pair<std::string, std::string>> policy_rows(const boost::json::value& policies);
std::vector<std::string> blocklist_rows(const boost::json::value& blocklist);

} // namespace velquor
