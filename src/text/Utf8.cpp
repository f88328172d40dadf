#include "text/Utf8.h"

namespace velquor {

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p != end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence_length(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

std::size_t utf8_maximal_subpart(const unsigned char* p, const unsigned char* end, bool& cut) {
    const unsigned char c = p[0];
    // How many bytes the sequence needs, and the range its second byte must fall in.
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    cut = false;
    if (need == 0)
        return 1;
    std::size_t n = 1;
    while (n < need) {
        if (p + n == end) {
            cut = true;
            return n;
        }
        const unsigned char b = p[n];
        if (n == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80)
            return n;
        ++n;
    }
    return n; // a whole character: not for this function, but never more than it needs
}

} // namespace velquor
