#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run like a crash, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
    ((cond) ? void(0) : ::velquor::fuzz::check_failed(#cond, __FILE__, __LINE__))

namespace velquor::fuzz {

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace velquor::fuzz
