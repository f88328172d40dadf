#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velquor {

// The bound that the listing tools run under, unless a caller sets its own.
inline constexpr std::chrono::milliseconds TOOL_TIMEOUT{60000};

// Runs argv[0], found on the search path, with the program's environment: stdin and
// stderr on /dev/null, stdout captured, no other descriptor of ours inherited. Gives the
// bytes it wrote, whatever its exit status; nothing when it could not be started or had not
// exited within `timeout` (it is then killed). The child is always reaped.
std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout);

struct ToolOptions {
    int stdin_fd = -1;        // given to the tool as its standard input; -1: /dev/null
    bool keep_stderr = false; // capture standard error rather than discard it
};

struct ToolResult {
    std::string out;
    std::string err;
    int status = 0; // as waitpid gives it
};

// run_tool with a standard input of the caller's, standard error and the exit status.
std::optional<ToolResult> run_tool_with(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout,
                                        const ToolOptions& options);

} // namespace velquor
