#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velquor::helper {

// An IPv4 or IPv6 address as 16 bytes, IPv4 in its IPv4-mapped IPv6 form, so that the
// forms that ss, netstat and /proc/net give for one address compare equal.
struct IpAddress {
    std::array<unsigned char, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

// A host as the listing tools print it and the scanner keeps it: "198.51.100.7", "::1",
// "::ffff:192.0.2.10", "*" (the IPv6 wildcard, as ss shows a dual-stack socket), with
// a zone ("127.0.0.53%lo") or brackets ("[fe80::1]%eth0") as ss writes them.
std::optional<IpAddress> parse_listed_address(std::string_view text);

// An address of /proc/net/tcp and its kin: 8 hex digits (IPv4) or 32 (IPv6), each group
// of 8 being one 32-bit word of the address in the kernel's byte order.
std::optional<IpAddress> parse_proc_address(std::string_view hex);

} // namespace velquor::helper
