/*
 * Turns the policies and blocklist documents into the sorted text rows their windows list, reading
 * each through the DocumentValues accessors and rendering each value with display_text.
 */
#include "views/ListRows.h"

#include "storage/DocumentValues.h"
#include "views/CellText.h"

#include <algorithm>

namespace velquor {
namespace json = boost::json;

std::vector<std::pair<std::string, std::string>> policy_rows(const json::value& policies) {
    std::vector<std::pair<std::string, std::string>> rows;
    const json::object* actions = policy_peer_actions(policies);
    if (!actions)
        return rows;
    for (const auto& member : *actions)
        rows.emplace_back(std::string(member.key()), display_text(member.value()));
    // Rows are ordered by address only, so the action text never changes where a row lands.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

std::vector<std::string> blocklist_rows(const json::value& blocklist) {
    std::vector<std::string> rows;
    const json::array* ips = blocklist_ips(blocklist);
    if (!ips)
        return rows;
    for (const auto& ip : *ips)
        rows.push_back(display_text(ip));
    // The sort compares display text, so an entry that is not a string sorts by how it is shown.
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace velquor
