/*
 * Turns a ConnectionRecord into JSON and into identity text. to_json writes all fourteen fields.
 * record_key and append_record_key build "proto|local_ip:port|remote_ip:port|pid|state".
 * peer_ip_of picks the address that names the peer.
 */
#include "records/ConnectionRecord.h"

namespace velquor {

boost::json::object ConnectionRecord::to_json() const {
    boost::json::object o;
    o.reserve(14);
    o.emplace("proto", proto);
    o.emplace("recv_q", recv_q);
    o.emplace("send_q", send_q);
    o.emplace("local_ip", local_ip);
    o.emplace("local_port", local_port);
    o.emplace("remote_ip", remote_ip);
    o.emplace("remote_port", remote_port);
    o.emplace("state", state);
    // An absent pid is written as null, not left out, so every object carries the same keys.
    if (pid)
        o.emplace("pid", *pid);
    else
        o.emplace("pid", nullptr);
    if (process_name)
        o.emplace("process_name", *process_name);
    else
        o.emplace("process_name", nullptr);
    o.emplace("observed_at", observed_at);
    o.emplace("classification", classification);
    o.emplace("action", action);
    o.emplace("note", note);
    return o;
}

std::string peer_ip_of(const ConnectionRecord& rec) {
    const std::string& r = rec.remote_ip;
    if (r == "::" || r == "0.0.0.0" || r == "*")
        return rec.local_ip;
    return r;
}

std::string record_key(const ConnectionRecord& rec) {
    std::string key;
    append_record_key(key, rec.proto, rec.local_ip, rec.local_port, rec.remote_ip, rec.remote_port,
                      rec.pid.value_or(0), rec.state);
    return key;
}

void append_record_key(std::string& out, std::string_view proto, std::string_view local_ip,
                       std::int64_t local_port, std::string_view remote_ip,
                       std::int64_t remote_port, std::int64_t pid, std::string_view state) {
    // Only a capacity hint: room for the texts plus some for separators and numbers; the appends
    // below grow the string as needed.
    out.reserve(out.size() + proto.size() + local_ip.size() + remote_ip.size() + state.size() + 48);
    out += proto;
    out += '|';
    out += local_ip;
    out += ':';
    out += std::to_string(local_port);
    out += '|';
    out += remote_ip;
    out += ':';
    out += std::to_string(remote_port);
    out += '|';
    out += std::to_string(pid);
    out += '|';
    out += state;
}

} // namespace velquor
