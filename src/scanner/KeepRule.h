#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// Ports that mark a socket as I2P-related whatever its owner.
inline constexpr std::array<std::int64_t, 8> I2P_PORT_HINTS_LIST = {4444, 4445, 6668, 7654,
                                                                    7657, 7659, 7660, 15365};

bool port_hinted(std::int64_t port);

// A hinted port, or a router process (name compared without regard to ASCII letter case) on a port
// of 10000 or more.
bool keeps_socket(std::int64_t local_port, std::int64_t remote_port, std::string_view process_name,
                  const std::vector<std::string>& router_names);

} // namespace velquor
