/*
 * Parses addresses as listing tools print them and as /proc/net writes them in hex into the
 * 16-byte form, with IPv4 as ::ffff:a.b.c.d, so that one address compares equal whichever source
 * gave it.
 */
#include "helper/IpAddress.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace velquor::helper {

namespace {

// Bytes 0 to 9 stay zero, 10 and 11 are 0xff, and the last four are the IPv4 address in network
// order.
IpAddress mapped_ipv4(const unsigned char* four) {
    IpAddress a;
    a.bytes[10] = 0xff;
    a.bytes[11] = 0xff;
    std::memcpy(a.bytes.data() + 12, four, 4);
    return a;
}

// Any length is read; callers pass exactly 8 digits, so the value fits in 32 bits.
std::optional<std::uint32_t> hex_word(std::string_view hex) {
    std::uint32_t value = 0;
    for (const char c : hex) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

} // namespace

std::optional<IpAddress> parse_listed_address(std::string_view text) {
    if (text == "*")
        return IpAddress{};
    // The zone names an interface, which /proc/net does not show.
    text = text.substr(0, text.find('%'));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // inet_pton needs a NUL-terminated string, hence the copy.
    const std::string host(text);
    unsigned char raw[16];
    if (::inet_pton(AF_INET, host.c_str(), raw) == 1)
        return mapped_ipv4(raw);
    IpAddress a;
    if (::inet_pton(AF_INET6, host.c_str(), a.bytes.data()) == 1)
        return a;
    return std::nullopt;
}

std::optional<IpAddress> parse_proc_address(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32)
        return std::nullopt;
    unsigned char raw[16];
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        const std::optional<std::uint32_t> value = hex_word(hex.substr(word * 8, 8));
        if (!value)
            return std::nullopt;
        // The kernel prints each word as a number in its own byte order.
        std::memcpy(raw + word * 4, &*value, 4);
    }
    if (hex.size() == 8)
        return mapped_ipv4(raw);
    IpAddress a;
    std::memcpy(a.bytes.data(), raw, 16);
    return a;
}

} // namespace velquor::helper
