#include "views/ListRows.h"

#include "storage/JSONStore.h"
#include "views/CellText.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace velquor {
namespace json = boost::json;

namespace {

// The member `key` of the document `doc`, named `name` in errors; nullptr when missing.
const json::value* list_member(const json::value& doc, const char* name, const char* key) {
    const json::object* o = doc.if_object();
    if (!o)
        throw DocumentShapeError(std::string(name) + " is not an object");
    return o->if_contains(key);
}

[[noreturn]] void member_shape_error(const char* name, const char* key, const char* kind) {
    throw DocumentShapeError(std::string(name) + ": \"" + key + "\" is not " + kind);
}

} // namespace

std::vector<std::pair<std::string, std::string>> policy_rows(const json::value& policies) {
    constexpr const char* NAME = "policies document";
    std::vector<std::pair<std::string, std::string>> rows;
    const json::value* actions = list_member(policies, NAME, "peer_actions");
    if (!actions)
        return rows;
    const json::object* map = actions->if_object();
    if (!map)
        member_shape_error(NAME, "peer_actions", "an object");
    for (const auto& member : *map)
        rows.emplace_back(std::string(member.key()), display_text(member.value()));
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

std::vector<std::string> blocklist_rows(const json::value& blocklist) {
    constexpr const char* NAME = "blocklist document";
    std::vector<std::string> rows;
    const json::value* ips = list_member(blocklist, NAME, "ips");
    if (!ips)
        return rows;
    const json::array* list = ips->if_array();
    if (!list)
        member_shape_error(NAME, "ips", "an array");
    for (const auto& ip : *list)
        rows.push_back(display_text(ip));
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace velquor
