/*
 * Builds the peer view's rows. peer_rows reads the peers document and takes a sort key from each
 * peer. It stable-sorts the keys, formats five cells per peer and appends them to PeerRows.
 * PeerRows packs all cell text into one string and records where each cell ends, and cell() slices
 * a cell back out.
 */
#include "views/PeerRows.h"

#include "storage/DocumentValues.h"
#include "views/CellText.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace velquor {
namespace json = boost::json;

namespace {

// A key points into the peers document or into the static empty object, so keys are used only
// inside peer_rows, while that document is alive.
struct PeerSortKey {
    bool blocked = false;
    long double hits = 0; // exact for every int64; hand-edited files may hold fractions
    std::string_view last_seen;
    const json::object* object = nullptr;
};

// The "blocked" cell: a flag as the operator reads it, any other value as stored.
std::string blocked_text(const json::object& o) {
    const json::value* b = o.if_contains("blocked");
    if (!b)
        return "False";
    if (b->is_bool())
        return b->get_bool() ? "True" : "False";
    return display_text(*b);
}

} // namespace

std::string_view PeerRows::cell(std::size_t row, int column) const {
    const std::size_t i = row * CELLS + static_cast<std::size_t>(column);
    // Cell 0 starts at offset 0 and every other cell starts where the one before it ended. For
    // example, row 1, column 2 is index 7 and spans ends_[6] to ends_[7].
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
}

void PeerRows::push_back(const std::array<std::string_view, CELLS>& cells) {
    std::size_t total = text_.size();
    for (std::string_view c : cells)
        total += c.size();
    // The total is checked before anything is appended, so a row that would overflow the 32-bit
    // offsets throws and leaves the rows as they were.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("peer view text too long");
    for (std::string_view c : cells) {
        text_ += c;
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
}

void PeerRows::shrink_to_fit() {
    text_.shrink_to_fit();
    ends_.shrink_to_fit();
}

PeerRows peer_rows(const json::value& peers) {
    const json::object& doc = document_object(peers, PEERS_DOCUMENT);
    // Static, so the pointers to it in the keys stay valid after the loop for peers that are not
    // objects.
    static const json::object empty;
    std::vector<PeerSortKey> keys;
    keys.reserve(doc.size());
    for (const auto& member : doc) {
        // A peer that is no object is shown with the defaults rather than hidden.
        const json::object* o = member.value().if_object();
        o = o ? o : &empty;
        PeerSortKey k;
        k.object = o;
        if (const json::value* b = o->if_contains("blocked"))
            k.blocked = json_truthy(*b);
        // A missing or non-numeric hit_count leaves hits at 0.
        if (const json::value* h = o->if_contains("hit_count")) {
            if (h->is_int64())
                k.hits = static_cast<long double>(h->get_int64());
            else if (h->is_uint64())
                k.hits = static_cast<long double>(h->get_uint64());
            else if (h->is_double())
                k.hits = h->get_double();
        }
        // A last_seen that is not a string sorts as empty, which puts it after its ties because
        // the order is descending.
        if (const json::value* s = o->if_contains("last_seen"))
            if (const json::string* str = s->if_string())
                k.last_seen = std::string_view(str->data(), str->size());
        keys.push_back(k);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const PeerSortKey& a, const PeerSortKey& b) {
        if (a.blocked != b.blocked)
            return a.blocked;
        if (a.hits != b.hits)
            return a.hits > b.hits;
        // Timestamps are compared bytewise as text.
        return a.last_seen > b.last_seen;
    });
    PeerRows rows;
    rows.reserve(keys.size());
    for (const PeerSortKey& k : keys) {
        const json::object& o = *k.object;
        rows.push_back({member_text(o, "ip", ""), member_text(o, "hit_count", "0"),
                        member_text(o, "action", "observe"), blocked_text(o),
                        member_text(o, "last_seen", "")});
    }
    rows.shrink_to_fit();
    return rows;
}

} // namespace velquor
