#pragma once

#include <chrono>
#include <string>

namespace velquor {

// UTC ISO 8601 with six fraction digits and +00:00; no fraction at a whole second.
std::string utc_now_iso();
std::string utc_iso(std::chrono::system_clock::time_point t);

// Local wall-clock time through strftime, for texts that are only shown.
std::string local_time_text(const char* format);

} // namespace velquor
