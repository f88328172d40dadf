#include "records/Timestamp.h"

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
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    if (frac != 0) {
        n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac));
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += "+00:00";
    return out;
}

std::string utc_now_iso() { return utc_iso(std::chrono::system_clock::now()); }

std::string local_time_text(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

} // namespace velquor
