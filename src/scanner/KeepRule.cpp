/*
 * Decides which sockets a scan keeps. A socket on a hinted port is kept whatever its owner.
 * Otherwise it is kept only if it has a named owner whose name equals a router name, ignoring
 * ASCII letter case, and at least one of its ports is 10000 or more.
 */
#include "scanner/KeepRule.h"

#include <algorithm>

namespace velquor {

namespace {

constexpr std::int64_t ROUTER_PORT_THRESHOLD = 10000;

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

bool port_hinted(std::int64_t port) {
    return std::find(I2P_PORT_HINTS_LIST.begin(), I2P_PORT_HINTS_LIST.end(), port) !=
           I2P_PORT_HINTS_LIST.end();
}

bool keeps_socket(std::int64_t local_port, std::int64_t remote_port, std::string_view process_name,
                  const std::vector<std::string>& router_names) {
    if (port_hinted(local_port) || port_hinted(remote_port))
        return true;
    if (process_name.empty())
        return false;
    // One port at or above the threshold is enough: local 40123 with remote 443 passes this step.
    if (local_port < ROUTER_PORT_THRESHOLD && remote_port < ROUTER_PORT_THRESHOLD)
        return false;
    return std::any_of(router_names.begin(), router_names.end(),
                       [&](const std::string& name) { return same_name(process_name, name); });
}

} // namespace velquor
