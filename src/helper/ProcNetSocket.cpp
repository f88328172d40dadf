/*
 * Parses one line of a kernel socket table under /proc/net into a ProcNetSocket. The line is split
 * on white space, and its first field must be the slot number ending in ':'. Fields 1 and 2 are
 * the local and remote ends, each as hex address:port, and field 9 is the inode.
 */
#include "helper/ProcNetSocket.h"

#include "text/ParseInt.h"
#include "text/WhiteSpace.h"

#include <algorithm>
#include <array>

namespace velquor::helper {

namespace {

constexpr std::size_t INODE_FIELD = 9;

// "<hex address>:<hex port>"
bool parse_end(std::string_view field, IpAddress& address, std::int64_t& port) {
    const std::size_t colon = field.find(':');
    // The port must be exactly four hex digits after the colon.
    if (colon == std::string_view::npos || field.size() - colon - 1 != 4)
        return false;
    const std::optional<IpAddress> parsed = parse_proc_address(field.substr(0, colon));
    const std::string_view port_hex = field.substr(colon + 1);
    if (!parsed || !std::all_of(port_hex.begin(), port_hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        }))
        return false;
    address = *parsed;
    port = 0;
    // Upper-case hex only, as checked above: "0100007F:1F90" gives port 1·4096 + 15·256 + 9·16 + 0
    // = 8080.
    for (const char c : port_hex)
        port = port * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    return true;
}

} // namespace

std::optional<ProcNetSocket> parse_proc_net_line(std::string_view line) {
    std::array<std::string_view, INODE_FIELD + 2> fields;
    const std::size_t count = split_space(strip_space(line), fields.data(), INODE_FIELD + 1);
    if (count <= INODE_FIELD || !fields[0].ends_with(':'))
        return std::nullopt;
    ProcNetSocket s;
    if (!parse_end(fields[1], s.local, s.local_port) ||
        !parse_end(fields[2], s.remote, s.remote_port))
        return std::nullopt;
    const std::string_view remote_hex = fields[2].substr(0, fields[2].find(':'));
    // Every hex digit of the remote address is '0', so the socket has no peer of its own.
    s.remote_unspecified = remote_hex.find_first_not_of('0') == std::string_view::npos;
    // Split once more than needed, so that the inode field never holds the rest.
    const std::string_view inode = fields[INODE_FIELD];
    if (inode.empty() || inode.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::optional<std::int64_t> value = parse_int(inode);
    // Inode 0 is rejected along with any overflow that parse_int refuses.
    if (!value || *value <= 0)
        return std::nullopt;
    s.inode = static_cast<std::uint64_t>(*value);
    return s;
}

} // namespace velquor::helper
