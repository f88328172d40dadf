#pragma once

#include "helper/IpAddress.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::helper {

// The router names that the helper's keep rule counts, fixed here: a caller cannot widen
// what the group allows by passing names.
inline const std::vector<std::string> HELPER_ROUTER_NAMES = {"java", "i2pd"};

// The inodes of the sockets that process pid holds open (<proc>/<pid>/fd/N ->
// "socket:[inode]"); `error` is the errno when its descriptors cannot be read.
std::vector<std::uint64_t> socket_inodes(const std::string& proc, pid_t pid, int& error);

// Empty when process pid, whose own name is `comm`, holds a socket right now (by
// <proc>/net/tcp, tcp6, udp and udp6 of the helper's network namespace, the one the
// listing shows) whose peer is `peer` and which the keep rule counts as I2P-related;
// else why not. `peer_text` names the peer in that answer.
std::string refuse_unless_kept_socket(const std::string& proc, pid_t pid, std::string_view comm,
                                      const IpAddress& peer, std::string_view peer_text);

} // namespace velquor::helper
