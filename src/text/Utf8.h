#pragma once

#include <cstddef>
#include <string_view>

namespace velquor {

// Length of the well-formed UTF-8 sequence of two to four bytes at p (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence), or 0 when the
// bytes there are not one. Inline: the document writer calls it for every byte beyond
// ASCII.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const auto left = static_cast<std::size_t>(end - p);
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(p[1]) || !cont(p[2]))
            return 0;
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3]))
            return 0;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// Strict UTF-8, by utf8_sequence_length.
bool is_valid_utf8(std::string_view bytes);

// At a byte that starts no well-formed sequence: the length of its maximal subpart, the
// longest run from p that is still the start of one (one to three bytes), which Unicode's
// practice replaces with one U+FFFD. `cut` is set when that run reaches `end`: the
// bytes may be a character that a byte count cut short.
std::size_t utf8_maximal_subpart(const unsigned char* p, const unsigned char* end, bool& cut);

} // namespace velquor
