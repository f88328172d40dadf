/*
 * Recognizes Unicode white space in UTF-8 text and uses it to trim and split string views without
 * copying. The header's space_at settles ASCII bytes itself and passes bytes from 0x80 up to
 * wide_space_at, which matches the two- and three-byte spaces by their exact bytes. strip_space
 * walks forward with space_at, and walks backward with space_ending_at, which tests whether the
 * last two or three bytes form such a character. split_space fills the caller's array with views
 * into the same text, so the fields are valid only while that text lives.
 */
#include "text/WhiteSpace.h"

namespace velquor {

namespace {

// Length of a multi-byte white space character whose last byte is at `end - 1`, 0 if none.
// In valid UTF-8 such a tail cannot belong to a longer character, so this is exact.
std::size_t space_ending_at(std::string_view s, std::size_t end) {
    if (end >= 2 && space_at(s, end - 2) == 2)
        return 2;
    if (end >= 3 && space_at(s, end - 3) == 3)
        return 3;
    return 0;
}

} // namespace

std::size_t wide_space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = s.size();
    // A 0xC2 lead byte covers only U+0085 (C2 85) and U+00A0 (C2 A0); any other second byte, or
    // none at all, gives 0.
    if (c == 0xc2) {
        if (i + 1 >= n)
            return 0;
        const auto b = static_cast<unsigned char>(s[i + 1]);
        return (b == 0x85 || b == 0xa0) ? 2 : 0;
    }
    // i + 2 >= n means fewer than three bytes are left, so a cut sequence counts as no space
    // instead of being read past the end.
    if (c < 0xe1 || c > 0xe3 || i + 2 >= n)
        return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    switch (c) {
    case 0xe1: // U+1680
        return (b1 == 0x9a && b2 == 0x80) ? 3 : 0;
    case 0xe2: // U+2000-U+200A, U+2028, U+2029, U+202F, U+205F
        if (b1 == 0x80)
            return ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) ? 3 : 0;
        return (b1 == 0x81 && b2 == 0x9f) ? 3 : 0;
    default: // U+3000
        return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    }
}

std::string_view strip_space(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const std::size_t k = space_at(s, b);
        if (k == 0)
            break;
        b += k;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Going backward, an ASCII blank takes one byte, and only a byte of 0x80 or more can end a
        // wide space. substr(b) keeps the look-back out of the part already stripped. For
        // "a\xe3\x80\x80", e = 4: the tail from index 2 is no space, but the tail from index 1 is
        // U+3000, so e drops to 1.
        std::size_t k = ascii_space(static_cast<unsigned char>(s[e - 1])) ? 1 : 0;
        if (k == 0 && static_cast<unsigned char>(s[e - 1]) >= 0x80)
            k = space_ending_at(s.substr(b), e - b);
        if (k == 0)
            break;
        e -= k;
    }
    return s.substr(b, e - b);
}

std::size_t split_space(std::string_view s, std::string_view* out, std::size_t max_splits) {
    const std::size_t n = s.size();
    std::size_t count = 0;
    std::size_t i = 0;
    for (;;) {
        while (i < n) {
            const std::size_t k = space_at(s, i);
            if (k == 0)
                break;
            i += k;
        }
        // Trailing white space ends the loop without adding an empty field, so empty or all-space
        // text gives 0 fields.
        if (i >= n)
            break;
        // Once max_splits fields are out, the rest becomes the last field, trailing spaces
        // included. For "a b  c " with max_splits 1, the fields are "a" and "b  c ".
        if (count == max_splits) {
            out[count++] = s.substr(i);
            break;
        }
        const std::size_t start = i;
        while (i < n && space_at(s, i) == 0)
            ++i;
        out[count++] = s.substr(start, i - start);
    }
    return count;
}

} // namespace velquor
