#pragma once

#include <cstdlib>
#include <string>

namespace velquor::test {

// A positive whole number from the environment, or `fallback` when the variable is
// unset or holds anything else; lets the long runs raise the CI-sized counts.
inline long env_count(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 0 ? n : fallback;
}

} // namespace velquor::test
