#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velquor {

// Runs argv[0], found on the search path, with the program's environment: stdin and
// stderr on /dev/null, stdout captured, no other descriptor of ours inherited. Gives the
// bytes it wrote, whatever its exit status; nothing when it could not be started or had not
// exited within `timeout` (it is then killed). The child is always reaped.
std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout);

} // namespace velquor
