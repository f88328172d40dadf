#pragma once

#include <string>

namespace velquor::test {

// For tests that need what a machine may lack: root or a user namespace, a device node, an
// X server. CI (run with CI=true, as root) has all of it, so there a missing prerequisite
// fails the test. On a developer's own machine the test is skipped, loudly: a line on
// standard error, and the program ends with SKIPPED_EXIT instead of 0, which ctest shows
// as "Skipped".
inline constexpr int SKIPPED_EXIT = 77;

// Whether this run is CI's.
bool in_ci();

// Notes that `what` cannot run here. True when that must fail the test (in CI); false when
// the caller may skip it, which has then been said.
bool prerequisite_missing(const std::string& what);

// The program's exit status for the status its tests gave.
int exit_status(int tests_status);

} // namespace velquor::test
