#pragma once

#include <optional>
#include <string_view>

namespace velquor {

// What `ss` tells of the first process in its process column.
struct ProcessColumnMatch {
    std::optional<std::string_view> name; // the quoted name; absent when not quoted
    std::string_view digits;              // the pid's digits, at least one
};

// The first match, anywhere in `text`, of users:\(\((?:"([^"]+)")?,pid=(\d+) with ASCII
// digits, found without backtracking so that long lines cost linear time.
std::optional<ProcessColumnMatch> find_process_column(std::string_view text);

} // namespace velquor
