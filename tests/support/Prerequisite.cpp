/*
 * Decides for each missing prerequisite whether the test fails or is skipped. Skips are counted in
 * a file-level counter that exit_status reads at the end of the program. Only a CI value of
 * exactly "true" counts as CI.
 */
#include "support/Prerequisite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velquor::test {

namespace {

int g_skipped = 0;

} // namespace

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

bool prerequisite_missing(const std::string& what) {
    if (in_ci())
        return true;
    ++g_skipped;
    std::fprintf(stderr,
                 "\n*** NOT RUN ON THIS MACHINE: %s\n"
                 "*** (CI, with CI=true, fails here instead)\n\n",
                 what.c_str());
    std::fflush(stderr);
    return false;
}

int exit_status(int tests_status) {
    if (tests_status != 0)
        return 1;
    // A failure outranks skips, so failed tests give 1 even when some others were skipped.
    return g_skipped > 0 ? SKIPPED_EXIT : 0;
}

} // namespace velquor::test
