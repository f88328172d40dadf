#pragma once

#include <cstddef>
#include <string_view>

namespace velquor {

// White space as Unicode defines it for splitting text (the ASCII blanks and controls
// \t\n\v\f\r and \x1c-\x1f, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), on UTF-8 text. Bytes that are not UTF-8 count as no space.

// Byte length of a white space character of two or three bytes that starts at `i`.
std::size_t wide_space_at(std::string_view s, std::size_t i);

constexpr bool ascii_space(unsigned char c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20);
}

// Byte length of the white space character that starts at `i`, 0 when there is none.
inline std::size_t space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return ascii_space(c) ? 1 : 0;
    return wide_space_at(s, i);
}

std::string_view strip_space(std::string_view s);

// Splits at runs of white space, at most `max_splits` times, into out[0..]: the last field
// is then the rest of the text with its inner white space unchanged. `out` holds
// max_splits + 1 entries. Returns the number of fields.
std::size_t split_space(std::string_view s, std::string_view* out, std::size_t max_splits);

} // namespace velquor
