#include "records/Timestamp.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace velquor {

std::string utc_iso(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    // Floor division: a moment before 1970 must not borrow the wrong second.
    std::int64_t secs = us / 1000000;
    std::int64_t frac = us % 1000000;
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    // Records of one scan share their second: format it once per second and thread.
    thread_local std::int64_t cached_secs = INT64_MIN;
    thread_local std::string cached_text;
    if (secs != cached_secs) {
        const std::time_t tt = static_cast<std::time_t>(secs);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char buf[64];
        const int n =
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cached_text.assign(buf, static_cast<std::size_t>(n));
        cached_secs = secs;
    }
    std::string out;
    out.reserve(32);
    out = cached_text;
    if (frac != 0) {
        char digits[8] = {'.'};
        for (int i = 6; i >= 1; --i, frac /= 10)
            digits[i] = static_cast<char>('0' + frac % 10);
        out.append(digits, 7);
    }
    out += "+00:00";
    return out;
}

std::string utc_now_iso() {
    return utc_iso(std::chrono::system_clock::now());
}

std::string local_time_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

} // namespace velquor
