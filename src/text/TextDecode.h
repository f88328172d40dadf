#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// The character encoding of the environment's LC_CTYPE locale, read without touching the
// process's global locale; "" when the environment names no usable locale.
std::string locale_codeset();

// `bytes` as UTF-8 text, decoded strictly from `codeset`; nothing when any byte does not
// decode. The C locale's ASCII (and an unknown locale) count as UTF-8, as for a program
// started in the C locale with UTF-8 coercion.
std::optional<std::string> decode_text(std::string bytes, std::string_view codeset);

// decode_text in the codeset of the environment's locale.
std::optional<std::string> decode_locale_text(std::string bytes);

// Lines ended by "\r\n", "\r" or "\n"; a text that ends with a line end gives no empty
// last line.
std::vector<std::string_view> split_lines(std::string_view text);

} // namespace velquor
