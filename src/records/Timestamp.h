#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// UTC ISO 8601 with six fraction digits and +00:00; no fraction at a whole second.
std::string utc_now_iso();
std::string utc_iso(std::chrono::system_clock::time_point t);
// The same form for a moment given in microseconds since 1970.
std::string utc_iso_of_micros(std::int64_t micros);

// The moment of a stamp written exactly as utc_iso writes it, in microseconds since 1970,
// for years 0000 to 9999; nothing for any other text. For such stamps the order of the
// texts is the order of the numbers.
std::optional<std::int64_t> utc_iso_micros(std::string_view stamp);

// Local wall-clock time through strftime, for texts that are only shown.
std::string local_time_text(const char* format);

} // namespace velquor
