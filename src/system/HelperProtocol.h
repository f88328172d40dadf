#pragma once

#include <string_view>

namespace velquor {

// What the program and the privileged helper say to each other. The helper's first
// argument chooses one of two jobs:
//   list ss | list netstat                 the listing tool's output and exit status
//   terminate <pid> <name> <peer address>  SIGTERM after the helper's own checks; the
//                                          program hands its process handle (pidfd) of
//                                          that pid over as standard input
// A refusal is one line "velquor-helper: <why>" on standard error and a status that is
// not 0.
inline constexpr std::string_view HELPER_LIST = "list";
inline constexpr std::string_view HELPER_TERMINATE = "terminate";
inline constexpr std::string_view HELPER_MESSAGE_PREFIX = "velquor-helper: ";

} // namespace velquor
