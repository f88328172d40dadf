#pragma once

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velquor {

// The one text form of every document: 2-space indentation, "{}" and "[]" when empty,
// UTF-8 as itself, control characters escaped with lower-case hex, no final newline.
// `depth` is the nesting level of `v` (its closing bracket is indented 2*depth spaces).
// Appends to out; throws JsonFormError, leaving out as it was, for a value without form.
void write_json_text(std::string& out, const boost::json::value& v, int depth = 0);
std::string json_text(const boost::json::value& v);

// Hands the text of a document to `out` in pieces of about `chunk` bytes as it is made,
// so that its memory is one chunk however large the document (a piece may be longer, to
// hold one long string). Throws JsonFormError for a value without form, after handing
// over the text before it.
void write_json_text(const boost::json::value& v, const std::function<void(std::string_view)>& out,
                     std::size_t chunk = 1 << 20);

// A value that has no JSON form (a number that is not finite, text that is not UTF-8).
class JsonFormError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Deepest nesting the reader accepts; the program itself writes three levels.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// One strict JSON text (RFC 8259, UTF-8, no byte-order mark), or nothing when the text
// is not one, nests deeper than MAX_JSON_DEPTH or holds a number beyond a finite double.
// Fractional numbers are read correctly rounded, so what the writer makes reads back equal.
// Values are made with sp's memory (the default heap when none is given).
std::optional<boost::json::value> parse_json_text(std::string_view text,
                                                  boost::json::storage_ptr sp = {});

enum class ArrayText { not_json, not_array, array };
// Reads text as parse_json_text does, but hands each element of the top-level array to
// `element` in order as soon as it is complete, so a large array is never held whole;
// the value handed over lives only for the call. Elements handed over before a fault
// further on are not taken back: only the result `array` means the text was one.
ArrayText for_each_array_element(std::string_view text,
                                 const std::function<void(const boost::json::value&)>& element);

} // namespace velquor
