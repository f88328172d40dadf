/*
 * Turns the helper's argv into one of three results: a list request naming ss or netstat, a
 * terminate request with a checked pid, name and peer address, or Refused with the reason. The
 * count of arguments is checked exactly for each job before any of them is read, so argv[2] to
 * argv[4] are only touched when present.
 */
#include "helper/HelperArguments.h"

#include "system/HelperProtocol.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace velquor::helper {

namespace {

// No name that ss or netstat lists comes near this.
constexpr std::size_t MAX_NAME = 256;

Refused refused(std::string why) {
    return {std::move(why)};
}

} // namespace

std::variant<ListRequest, TerminateRequest, Refused> parse_arguments(int argc,
                                                                     const char* const* argv) {
    if (argc < 2)
        return refused("no job given");
    const std::string_view job = argv[1];
    // given counts the arguments after the job name: "terminate 42 name ::1" gives 3.
    const int given = argc - 2;
    if (job == HELPER_LIST) {
        if (given != 1)
            return refused("list takes one argument, ss or netstat");
        const std::string_view tool = argv[2];
        if (tool == "ss")
            return ListRequest{ListingTool::ss};
        if (tool == "netstat")
            return ListRequest{ListingTool::netstat};
        return refused("unknown tool '" + std::string(tool) + "'");
    }
    if (job == HELPER_TERMINATE) {
        if (given != 3)
            return refused("terminate takes three arguments: pid, process name, peer address");
        const std::string_view pid = argv[2];
        std::int64_t value = 0;
        // At most 10 digits keeps value below 10^10, far inside int64, so the loop cannot overflow
        // before the range check. "0" is refused, and so is "2147483648" on Linux, where pid_t is
        // int.
        bool ok = !pid.empty() && pid.size() <= 10;
        for (const char c : pid) {
            ok = ok && c >= '0' && c <= '9';
            // A non-digit spoils value, but ok is already false, so value is never used.
            value = value * 10 + (c - '0');
        }
        if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max())
            return refused("'" + std::string(pid) + "' is not a process id");
        TerminateRequest request;
        request.pid = static_cast<pid_t>(value);
        request.name = argv[3];
        // An empty name is accepted.
        if (request.name.size() > MAX_NAME)
            return refused("the process name is longer than " + std::to_string(MAX_NAME) +
                           " bytes");
        request.peer_text = argv[4];
        // The text is kept beside the parsed address.
        const std::optional<IpAddress> peer = parse_listed_address(request.peer_text);
        if (!peer)
            return refused("'" + request.peer_text + "' is not an IP address");
        request.peer = *peer;
        return request;
    }
    return refused("unknown job '" + std::string(job) + "'");
}

} // namespace velquor::helper
