/*
 * Turns stored JSON values into cell text: a string shows without its quotes, and any other value
 * shows as serialized JSON, so true shows as true.
 */
#include "views/CellText.h"

#include <boost/json/serialize.hpp>

namespace velquor {
namespace json = boost::json;

std::string display_text(const json::value& v) {
    if (const json::string* s = v.if_string())
        return std::string(*s);
    return json::serialize(v);
}

std::string member_text(const json::object& o, const char* key, const char* missing) {
    const json::value* v = o.if_contains(key);
    return v ? display_text(*v) : std::string(missing);
}

} // namespace velquor
