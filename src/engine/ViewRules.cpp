/*
 * Builds the rows the views show: a case-folded text filter over connection records, and sorted
 * rows from the peers, policies and blocklist JSON documents. Lower-casing takes a plain ASCII
 * path and uses Qt's Unicode mapping only for other text. Peers are first turned into small sort
 * keys that point into the document, and only after sorting are their cells written into a
 * PeerRows, whose ends_ vector cuts one string into five cells per row. A document of the wrong
 * shape throws DocumentShapeError, and missing members take defaults.
 */
#include "engine/ViewRules.h"

#include "storage/JSONStore.h"

#include <boost/json/serialize.hpp>

#include <QString>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace velquor {
namespace json = boost::json;

namespace {

bool is_ascii(std::string_view s) {
    // UTF-8 sets the top bit in every byte of a multi-byte character, so a clear top bit
    // everywhere means pure ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// Strings are shown without quotes; any other value as its JSON text, e.g. 5 as "5" and true as
// "true".
std::string display_text(const json::value& v) {
    if (const json::string* s = v.if_string())
        return std::string(*s);
    return json::serialize(v);
}

std::string member_text(const json::object& o, const char* key, const char* missing) {
    const json::value* v = o.if_contains(key);
    return v ? display_text(*v) : std::string(missing);
}

struct PeerSortKey {
    bool blocked = false;
    long double hits = 0; // exact for every int64; hand-edited files may hold fractions
    std::string_view last_seen;
    const json::object* object = nullptr;
};

} // namespace

std::string unicode_lower(std::string_view text) {
    if (is_ascii(text)) {
        // For ASCII, folding only A to Z gives what the Unicode mapping would, without converting
        // through QString.
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

std::string filter_needle(std::string_view filter_text) {
    // Trimmed by Unicode white space, as the text entry may hold any character.
    const QString trimmed =
        QString::fromUtf8(filter_text.data(), static_cast<qsizetype>(filter_text.size())).trimmed();
    return unicode_lower(trimmed.toStdString());
}

// The needle must already be folded, as filter_needle does; each field is folded on every call,
// and a missing process name is searched as an empty text.
bool connection_matches(const ConnectionRecord& rec, const std::string& needle) {
    if (needle.empty())
        return true;
    const std::string* fields[] = {&rec.local_ip, &rec.remote_ip,      nullptr,
                                   &rec.state,    &rec.classification, &rec.action};
    static const std::string no_name;
    fields[2] = rec.process_name ? &*rec.process_name : &no_name;
    for (const std::string* f : fields)
        if (unicode_lower(*f).find(needle) != std::string::npos)
            return true;
    return false;
}

std::vector<const RecordsIndex::Entry*> filter_connections(const RecordsIndex& index,
                                                           std::string_view filter_text) {
    const std::string needle = filter_needle(filter_text);
    std::vector<const RecordsIndex::Entry*> rows;
    rows.reserve(index.size());
    for (const auto& entry : index.entries())
        if (connection_matches(entry.second, needle))
            rows.push_back(&entry);
    // stable_sort keeps index order among records with equal observed_at.
    std::stable_sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
        return a->second.observed_at > b->second.observed_at;
    });
    return rows;
}

std::string_view PeerRows::cell(std::size_t row, int column) const {
    // Cells are stored row by row: row 2, column 1 is cell 2 * 5 + 1 = 11, from ends_[10] to
    // ends_[11].
    const std::size_t i = row * CELLS + static_cast<std::size_t>(column);
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
}

void PeerRows::push_back(const std::array<std::string_view, CELLS>& cells) {
    // The whole row is measured before anything is appended, so a row too long for 32-bit offsets
    // adds no cell at all.
    std::size_t total = text_.size();
    for (std::string_view c : cells)
        total += c.size();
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
    const json::object* doc = peers.if_object();
    if (!doc)
        throw DocumentShapeError("peers document is not an object");
    static const json::object empty;
    std::vector<PeerSortKey> keys;
    keys.reserve(doc->size());
    for (const auto& member : *doc) {
        // A peer that is no object is shown with the defaults rather than hidden.
        const json::object* o = member.value().if_object();
        o = o ? o : &empty;
        PeerSortKey k;
        k.object = o;
        if (const json::value* b = o->if_contains("blocked"))
            k.blocked = json_truthy(*b);
        if (const json::value* h = o->if_contains("hit_count")) {
            // A hit_count of any other type, such as a string, sorts as 0 but is still shown as
            // its own text.
            if (h->is_int64())
                k.hits = static_cast<long double>(h->get_int64());
            else if (h->is_uint64())
                k.hits = static_cast<long double>(h->get_uint64());
            else if (h->is_double())
                k.hits = h->get_double();
        }
        if (const json::value* s = o->if_contains("last_seen"))
            if (const json::string* str = s->if_string())
                k.last_seen = std::string_view(str->data(), str->size());
        keys.push_back(k);
    }
    // Blocked peers come first, then more hits, then the greater last_seen by plain byte order of
    // its text.
    std::stable_sort(keys.begin(), keys.end(), [](const PeerSortKey& a, const PeerSortKey& b) {
        if (a.blocked != b.blocked)
            return a.blocked;
        if (a.hits != b.hits)
            return a.hits > b.hits;
        return a.last_seen > b.last_seen;
    });
    PeerRows rows;
    rows.reserve(keys.size());
    for (const PeerSortKey& k : keys) {
        const json::object& o = *k.object;
        // A missing blocked shows False and a bool shows True or False; any other value shows its
        // JSON text.
        std::string blocked = "False";
        if (const json::value* b = o.if_contains("blocked"))
            blocked = b->is_bool() ? (b->get_bool() ? "True" : "False") : display_text(*b);
        // The strings member_text returns live until the end of this statement, long enough for
        // push_back to copy them through the views.
        rows.push_back({member_text(o, "ip", ""), member_text(o, "hit_count", "0"),
                        member_text(o, "action", "observe"), blocked,
                        member_text(o, "last_seen", "")});
    }
    rows.shrink_to_fit();
    return rows;
}

std::vector<std::pair<std::string, std::string>> policy_rows(const json::value& policies) {
    const json::object* doc = policies.if_object();
    if (!doc)
        throw DocumentShapeError("policies document is not an object");
    std::vector<std::pair<std::string, std::string>> rows;
    const json::value* actions = doc->if_contains("peer_actions");
    if (!actions)
        return rows;
    const json::object* map = actions->if_object();
    if (!map)
        throw DocumentShapeError("policies document: \"peer_actions\" is not an object");
    for (const auto& member : *map)
        rows.emplace_back(std::string(member.key()), display_text(member.value()));
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

std::vector<std::string> blocklist_rows(const json::value& blocklist) {
    const json::object* doc = blocklist.if_object();
    if (!doc)
        throw DocumentShapeError("blocklist document is not an object");
    std::vector<std::string> rows;
    const json::value* ips = doc->if_contains("ips");
    if (!ips)
        return rows;
    const json::array* list = ips->if_array();
    if (!list)
        throw DocumentShapeError("blocklist document: \"ips\" is not an array");
    for (const auto& ip : *list)
        rows.push_back(display_text(ip));
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace velquor
