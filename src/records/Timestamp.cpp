#include "records/Timestamp.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace velquor {

namespace {

constexpr std::int64_t MICROS = 1000000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The decimal number of text[at, at + digits), or -1 if any of them is no digit.
std::int64_t digits_at(std::string_view text, std::size_t at, std::size_t digits) {
    std::int64_t n = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

} // namespace

std::string utc_iso_of_micros(std::int64_t us) {
    // Floor division: a moment before 1970 must not borrow the wrong second.
    std::int64_t secs = us / MICROS;
    std::int64_t frac = us % MICROS;
    if (frac < 0) {
        frac += MICROS;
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

std::string utc_iso(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    return utc_iso_of_micros(duration_cast<microseconds>(t.time_since_epoch()).count());
}

std::string utc_now_iso() {
    return utc_iso(std::chrono::system_clock::now());
}

std::optional<std::int64_t> utc_iso_micros(std::string_view stamp) {
    // YYYY-MM-DDTHH:MM:SS, then .ffffff or nothing, then +00:00.
    if (stamp.size() != 25 && stamp.size() != 32)
        return std::nullopt;
    const std::int64_t year = digits_at(stamp, 0, 4), month = digits_at(stamp, 5, 2),
                       day = digits_at(stamp, 8, 2), hour = digits_at(stamp, 11, 2),
                       minute = digits_at(stamp, 14, 2), second = digits_at(stamp, 17, 2);
    const std::int64_t frac = stamp.size() == 32 ? digits_at(stamp, 20, 6) : 0;
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || minute < 0 ||
        second < 0 || frac < 0)
        return std::nullopt;
    const std::int64_t secs =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    const std::int64_t us = secs * MICROS + frac;
    // Only what the writer itself gives back: no 24:00, no day 31 of a short month, no
    // written fraction of zero, the separators as they stand.
    if (utc_iso_of_micros(us) != stamp)
        return std::nullopt;
    return us;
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
