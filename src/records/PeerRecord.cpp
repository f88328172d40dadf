/*
 * Converts a PeerRecord to and from a JSON object. to_json writes all ten fields. from_json checks
 * the stored value in order: it must be an object, it may hold no key outside the ten known ones,
 * and it must hold the first nine. Each field is then read by kind, and every failure is thrown as
 * PeerRecordError with a message naming the key.
 */
#include "records/PeerRecord.h"

#include <boost/json/value.hpp>

#include <array>
#include <string_view>

namespace velquor {
namespace json = boost::json;

namespace {

// Every conversion failure carries the same prefix and leaves no partly filled record behind.
[[noreturn]] void fail(const std::string& what) {
    throw PeerRecordError("stored peer cannot be read: " + what);
}

std::string text_of(const json::value& v, std::string_view key) {
    if (!v.is_string())
        fail("\"" + std::string(key) + "\" is not text");
    return std::string(v.get_string());
}

// A signed integer is taken as is. An unsigned one only up to INT64_MAX, so 9223372036854775808
// fails. A double such as 80.0 fails even when whole.
std::int64_t whole_of(const json::value& v, std::string_view key) {
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get_uint64());
    fail("\"" + std::string(key) + "\" is not a whole number");
}

// Copies the numbers one by one into a JSON array sized in advance.
json::array array_of_kind(const std::vector<std::int64_t>& xs) {
    json::array a;
    a.reserve(xs.size());
    for (auto x : xs)
        a.emplace_back(x);
    return a;
}

} // namespace

json::object PeerRecord::to_json() const {
    json::object o;
    o.reserve(10);
    o.emplace("ip", ip);
    o.emplace("first_seen", first_seen);
    o.emplace("last_seen", last_seen);
    json::array st;
    st.reserve(states.size());
    for (const auto& s : states)
        st.emplace_back(s);
    o.emplace("states", std::move(st));
    o.emplace("local_ports", array_of_kind(local_ports));
    o.emplace("remote_ports", array_of_kind(remote_ports));
    o.emplace("hit_count", hit_count);
    o.emplace("action", action);
    o.emplace("blocked", blocked);
    o.emplace("notes", notes);
    return o;
}

PeerRecord PeerRecord::from_json(const json::value& stored) {
    const json::object* obj = stored.if_object();
    if (!obj)
        fail("it is not an object");
    // "notes" comes last, so that the first nine entries are exactly the required keys.
    static constexpr std::array<std::string_view, 10> known = {
        "ip",           "first_seen", "last_seen", "states",  "local_ports",
        "remote_ports", "hit_count",  "action",    "blocked", "notes"};
    // Unknown keys are checked first, so an object with both an unknown and a missing key reports
    // the unknown one.
    for (const auto& member : *obj) {
        bool found = false;
        for (auto k : known)
            found = found || member.key() == k;
        if (!found)
            fail("unknown key \"" + std::string(member.key()) + "\"");
    }
    // Index 9 ("notes") is left out here, which makes it optional.
    for (std::size_t i = 0; i < 9; ++i)
        if (!obj->contains(known[i]))
            fail("missing key \"" + std::string(known[i]) + "\"");

    PeerRecord p;
    p.ip = text_of(obj->at("ip"), "ip");
    p.first_seen = text_of(obj->at("first_seen"), "first_seen");
    p.last_seen = text_of(obj->at("last_seen"), "last_seen");
    const json::array* st = obj->at("states").if_array();
    if (!st)
        fail("\"states\" is not an array");
    for (const auto& s : *st)
        p.states.push_back(text_of(s, "states"));
    // Both port arrays get the same checks, and the key names the field in any failure.
    for (auto [key, target] :
         {std::pair{"local_ports", &p.local_ports}, std::pair{"remote_ports", &p.remote_ports}}) {
        const json::array* ports = obj->at(key).if_array();
        if (!ports)
            fail("\"" + std::string(key) + "\" is not an array");
        for (const auto& port : *ports)
            target->push_back(whole_of(port, key));
    }
    p.hit_count = whole_of(obj->at("hit_count"), "hit_count");
    p.action = text_of(obj->at("action"), "action");
    const json::value& blocked = obj->at("blocked");
    if (!blocked.is_bool())
        fail("\"blocked\" is not true or false");
    p.blocked = blocked.get_bool();
    // When "notes" is absent, p.notes stays empty.
    if (const json::value* notes = obj->if_contains("notes"))
        p.notes = text_of(*notes, "notes");
    return p;
}

} // namespace velquor
