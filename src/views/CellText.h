#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace velquor {

// What a cell shows for a stored value: text as itself, any other value in its JSON form.
std::string display_text(const boost::json::value& v);

// The cell text of the member `key`, or `missing` when the object has none.
std::string member_text(const boost::json::object& o, const char* key, const char* missing);

} // namespace velquor
