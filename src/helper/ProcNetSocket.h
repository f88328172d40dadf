#pragma once

#include "helper/IpAddress.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velquor::helper {

// One socket of the kernel's tables /proc/net/tcp, tcp6, udp and udp6.
struct ProcNetSocket {
    IpAddress local;
    std::int64_t local_port = 0;
    IpAddress remote;
    std::int64_t remote_port = 0;
    bool remote_unspecified = false; // 0.0.0.0 or :: (a listener, an unconnected socket)
    std::uint64_t inode = 0;

    // The peer as the program names it (peer_ip_of): the remote address, or the local one
    // where the remote is unspecified.
    const IpAddress& peer() const { return remote_unspecified ? local : remote; }
};

// One line of such a table; nothing for the heading and for any line that does not fit
//   "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
std::optional<ProcNetSocket> parse_proc_net_line(std::string_view line);

} // namespace velquor::helper
