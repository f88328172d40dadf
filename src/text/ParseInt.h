#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velquor {

// The whole number that a text spells in decimal: an optional sign and ASCII digits,
// white space (as strip_space knows it) allowed at both ends and leading zeros allowed.
// Nothing for any other text, and for a number beyond 64 bits.
std::optional<std::int64_t> parse_int_slow(std::string_view text);

inline std::optional<std::int64_t> parse_int(std::string_view text) {
    // What the tools print, a few digits and nothing else, without a call.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 18 || !digit(text.front()) || !digit(text.back()))
        return parse_int_slow(text);
    std::int64_t value = 0;
    for (const char c : text) {
        if (!digit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace velquor
