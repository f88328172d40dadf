#pragma once

#include "helper/HelperArguments.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velquor::helper {

// Where Debian installs the tools (usrmerge puts /bin under /usr/bin); never looked up on
// a search path.
inline const std::vector<std::string> SS_PATHS = {"/usr/bin/ss", "/bin/ss"};
inline const std::vector<std::string> NETSTAT_PATHS = {"/usr/bin/netstat", "/bin/netstat"};

// The environment the tool gets, and nothing of the caller's.
inline const std::vector<std::string> TOOL_ENVIRONMENT = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                          "LC_ALL=C.UTF-8"};

// The first of `candidates` that is a regular file owned by root, writable by root alone
// and executable: it runs with the helper's read capabilities.
std::optional<std::string> trusted_program(const std::vector<std::string>& candidates);

// Runs the tool with its fixed arguments, its output going straight to the helper's
// standard output, the two read capabilities passed on as ambient ones (cap_kill never),
// and kills it when it outlives `bound`. Gives the exit status for the helper to end with:
// the tool's own, 128 + the signal that ended it, or 1 after saying why it did not run
// or was stopped.
int list_sockets(ListingTool tool, std::chrono::milliseconds bound);

} // namespace velquor::helper
