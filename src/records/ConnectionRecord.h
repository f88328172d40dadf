#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// One socket as the listing tool showed it in one scan.
struct ConnectionRecord {
    std::string proto;
    std::int64_t recv_q = 0;
    std::int64_t send_q = 0;
    std::string local_ip;
    std::int64_t local_port = 0;
    std::string remote_ip;
    std::int64_t remote_port = 0;
    std::string state;
    std::optional<std::int64_t> pid;
    std::optional<std::string> process_name;
    std::string observed_at;
    std::string classification;
    std::string action;
    std::string note;

    // The JSON object form: every field, declared order, null for an absent pid or name.
    boost::json::object to_json() const;

    bool operator==(const ConnectionRecord&) const = default;
};

// The peer address: remote_ip unless it is a wildcard, then local_ip.
std::string peer_ip_of(const ConnectionRecord& rec);

// Identity text: proto|local_ip:local_port|remote_ip:remote_port|pid|state.
std::string record_key(const ConnectionRecord& rec);

// Appends the identity text of these fields to `out`, with pid 0 for an absent one: the one
// writer of the key, also for records kept in another form.
void append_record_key(std::string& out, std::string_view proto, std::string_view local_ip,
                       std::int64_t local_port, std::string_view remote_ip,
                       std::int64_t remote_port, std::int64_t pid, std::string_view state);

} // namespace velquor
