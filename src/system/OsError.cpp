#include "system/OsError.h"

#include <cstring>

namespace velquor {

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* desc = strerror_r(err, buf, sizeof buf);
    return "[Errno " + std::to_string(err) + "] " + desc;
}

static std::string os_error_message(int err, const std::string& f1, const std::string& f2) {
    std::string m = errno_text(err);
    if (!f1.empty()) {
        m += ": '" + f1 + "'";
        if (!f2.empty())
            m += " -> '" + f2 + "'";
    }
    return m;
}

OsError::OsError(int err, const std::string& filename, const std::string& filename2)
    : std::runtime_error(os_error_message(err, filename, filename2)), err_(err) {}

} // namespace velquor
