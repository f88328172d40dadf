#pragma once

#include "helper/IpAddress.h"

#include <sys/types.h>

#include <string>
#include <variant>

namespace velquor::helper {

enum class ListingTool { ss, netstat };

struct ListRequest {
    ListingTool tool = ListingTool::ss;
};

struct TerminateRequest {
    pid_t pid = 0;
    std::string name; // empty: the record named no process
    IpAddress peer;
    std::string peer_text;
};

// Why the arguments are refused, with the usage.
struct Refused {
    std::string why;
};

// argv[1..]: "list ss", "list netstat" or "terminate <pid> <name> <peer address>", and
// nothing else: no options, no argument more or less, a pid of decimal digits only.
std::variant<ListRequest, TerminateRequest, Refused> parse_arguments(int argc,
                                                                     const char* const* argv);

inline constexpr const char* HELPER_USAGE =
    "usage: velquor-helper list ss|netstat\n"
    "       velquor-helper terminate <pid> <process name> <peer address>";

} // namespace velquor::helper
