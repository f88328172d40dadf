#pragma once

#include <boost/json/value.hpp>

#include <stdexcept>
#include <string>

namespace velquor {

// The one text form of every document: 2-space indentation, "{}" and "[]" when empty,
// UTF-8 as itself, control characters escaped with lower-case hex, no final newline.
// `depth` is the nesting level of `v` (its closing bracket is indented 2*depth spaces).
void write_json_text(std::string& out, const boost::json::value& v, int depth = 0);
std::string json_text(const boost::json::value& v);

// A value that has no JSON form (a number that is not finite).
class JsonFormError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Deepest nesting the reader accepts; the program itself writes three levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

} // namespace velquor
