#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velquor {

// The whole number that a text spells in decimal: an optional sign and ASCII digits,
// white space (as strip_space knows it) allowed at both ends and leading zeros allowed.
// Nothing for any other text, and for a number beyond 64 bits.
std::optional<std::int64_t> parse_int(std::string_view text);

} // namespace velquor
