#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <utility>
#include <vector>

namespace velquor {

// Sorted rows of the Policies window (address, action) and the Blocklist window; a
// missing "peer_actions" or "ips" gives none, one of another shape throws
// DocumentShapeError.
std::vector<std::pair<std::string, std::string>> policy_rows(const boost::json::value& policies);
std::vector<std::string> blocklist_rows(const boost::json::value& blocklist);

} // namespace velquor
