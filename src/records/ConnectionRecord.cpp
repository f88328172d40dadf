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
    key.reserve(rec.proto.size() + rec.local_ip.size() + rec.remote_ip.size() + rec.state.size() +
                48);
    key += rec.proto;
    key += '|';
    key += rec.local_ip;
    key += ':';
    key += std::to_string(rec.local_port);
    key += '|';
    key += rec.remote_ip;
    key += ':';
    key += std::to_string(rec.remote_port);
    key += '|';
    key += std::to_string(rec.pid.value_or(0));
    key += '|';
    key += rec.state;
    return key;
}

} // namespace velquor
