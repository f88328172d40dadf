#pragma once

#include <chrono>

namespace velquor::test {

// The bound of every wait in the tests: only a hang exceeds it, however busy the machine.
inline constexpr std::chrono::milliseconds HANG = std::chrono::seconds(60);
inline constexpr int HANG_MS = static_cast<int>(HANG.count());

} // namespace velquor::test
