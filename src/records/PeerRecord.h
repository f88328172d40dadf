#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velquor {

// What the system has gathered about one peer address.
struct PeerRecord {
    std::string ip;
    std::string first_seen;
    std::string last_seen;
    std::vector<std::string> states;
    std::vector<std::int64_t> local_ports;
    std::vector<std::int64_t> remote_ports;
    std::int64_t hit_count = 0;
    std::string action;
    bool blocked = false;
    std::string notes;

    boost::json::object to_json() const;

    // Strict conversion of a stored object: the nine keys are required, "notes" is
    // optional, an unknown key or a value of another kind throws PeerRecordError.
    static PeerRecord from_json(const boost::json::value& stored);

    bool operator==(const PeerRecord&) const = default;
};

class PeerRecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace velquor
