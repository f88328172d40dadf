#include "storage/DocumentValues.h"

#include "text/ParseInt.h"

#include <boost/json/string.hpp>

#include <cmath>
#include <limits>

namespace velquor {
namespace json = boost::json;

namespace {

// The member `key` of a document, of the kind that `as` finds, or nullptr when missing.
template <class As>
auto member_of(const json::value& doc, const char* document, const char* key, const char* kind,
               As as) {
    const json::value* v = document_object(doc, document).if_contains(key);
    decltype(as(*v)) member = v ? as(*v) : nullptr;
    if (v && !member)
        throw_shape_error(document, "\"" + std::string(key) + "\" is not " + kind);
    return member;
}

} // namespace

void throw_shape_error(const char* document, const std::string& what) {
    throw DocumentShapeError(std::string(document) + ": " + what);
}

const json::array* blocklist_ips(const json::value& blocklist) {
    return member_of(blocklist, BLOCKLIST_DOCUMENT, "ips", "an array",
                     [](const json::value& v) { return v.if_array(); });
}

const json::object* policy_peer_actions(const json::value& policies) {
    return member_of(policies, POLICIES_DOCUMENT, "peer_actions", "an object",
                     [](const json::value& v) { return v.if_object(); });
}

bool json_truthy(const json::value& v) {
    switch (v.kind()) {
    case json::kind::null:
        return false;
    case json::kind::bool_:
        return v.get_bool();
    case json::kind::int64:
        return v.get_int64() != 0;
    case json::kind::uint64:
        return v.get_uint64() != 0;
    case json::kind::double_:
        return v.get_double() != 0.0;
    case json::kind::string:
        return !v.get_string().empty();
    case json::kind::array:
        return !v.get_array().empty();
    case json::kind::object:
        return !v.get_object().empty();
    }
    return true;
}

std::optional<std::int64_t> whole_number_of(const json::value& v) {
    switch (v.kind()) {
    case json::kind::int64:
        return v.get_int64();
    case json::kind::uint64:
        if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v.get_uint64());
        return std::nullopt;
    case json::kind::double_: {
        const double t = std::trunc(v.get_double());
        // 2^63 is exactly representable; NaN fails both comparisons.
        if (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
            return static_cast<std::int64_t>(t);
        return std::nullopt;
    }
    case json::kind::string:
        return parse_int(v.get_string());
    default:
        return std::nullopt;
    }
}

const json::value* config_member(const json::value& config, const char* key) {
    const json::object* o = config.if_object();
    return o ? o->if_contains(key) : nullptr;
}

bool config_flag(const json::value& config, const char* key, bool missing) {
    const json::value* v = config_member(config, key);
    return v ? json_truthy(*v) : missing;
}

namespace {

const char* kind_text(const json::value& v) {
    switch (v.kind()) {
    case json::kind::null:
        return "null";
    case json::kind::bool_:
        return "true or false";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
        return "a number";
    case json::kind::string:
        return "a text";
    case json::kind::array:
        return "an array";
    case json::kind::object:
        return "an object";
    }
    return "a value";
}

} // namespace

std::optional<std::vector<std::string>> config_router_names(const json::value& config,
                                                            std::string& why) {
    why.clear();
    const json::value* v = config_member(config, "router_process_names");
    if (!v)
        return std::nullopt;
    const json::array* list = v->if_array();
    if (!list) {
        why = std::string("it is ") + kind_text(*v) + ", not an array of process names";
        return std::nullopt;
    }
    std::vector<std::string> names;
    names.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json::string* name = (*list)[i].if_string();
        if (!name) {
            why = "item " + std::to_string(i + 1) + " is " + kind_text((*list)[i]) +
                  ", not a process name";
            return std::nullopt;
        }
        names.emplace_back(*name);
    }
    return names;
}

} // namespace velquor
