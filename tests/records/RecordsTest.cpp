/*
 * Checks the record types on fixed inputs. `peer_ip_of` chooses which end of a connection counts
 * as the peer. `record_key` names a socket by its protocol, both ends, pid and state, so the
 * observation fields never change it. `utc_iso` writes six fraction digits or none.
 * `ConnectionRecord::to_json` writes a fixed key order with nulls for an absent process.
 * `PeerRecord::from_json` refuses unknown keys, missing keys and wrong types by throwing
 * `PeerRecordError`, and `to_json` writes the declared order back.
 */
#include "records/ConnectionRecord.h"
#include "records/PeerRecord.h"
#include "records/Timestamp.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace velquor;

namespace {

// A record with every field set, so that each test can copy it and change only the fields it is
// about.
ConnectionRecord example_connection() {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = 612;
    r.remote_ip = "198.51.100.7";
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.pid = 812;
    r.process_name = "java";
    r.observed_at = "2024-05-01T10:00:05.123456+00:00";
    r.classification = "i2p_likely";
    r.action = "observe";
    return r;
}

// Keeps the order in which the object holds its members, because the JSON tests compare key order
// as well as key names.
std::vector<std::string> keys_of(const json::object& o) {
    std::vector<std::string> keys;
    for (const auto& m : o)
        keys.emplace_back(m.key());
    return keys;
}

const std::vector<std::string> PEER_KEYS = {"ip",          "first_seen",   "last_seen", "states",
                                            "local_ports", "remote_ports", "hit_count", "action",
                                            "blocked",     "notes"};

TEST(PeerIpOf, WildcardRemoteGivesTheLocalAddress) {
    const struct {
        const char* local;
        const char* remote;
        const char* peer;
    } rows[] = {
        {"192.0.2.10", "198.51.100.7", "198.51.100.7"},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"::1", "::", "::1"},
        {"*", "*", "*"},
        {"192.0.2.10", "*", "192.0.2.10"},
        {"192.0.2.10", "::1", "::1"},
        {"192.0.2.10", "::ffff:0.0.0.0", "::ffff:0.0.0.0"},
        {"192.0.2.10", "", ""},
    };
    for (const auto& row : rows) {
        ConnectionRecord r = example_connection();
        r.local_ip = row.local;
        r.remote_ip = row.remote;
        EXPECT_EQ(peer_ip_of(r), row.peer) << row.local << " / " << row.remote;
    }
}

// A listener without a pid puts 0 in the pid field. IPv6 addresses get no brackets, so "::" with
// port 0 reads ":::0".
TEST(RecordKey, NamesTheSocketAndNothingElse) {
    ConnectionRecord listener;
    listener.proto = "tcp";
    listener.local_ip = "::1";
    listener.local_port = 7657;
    listener.remote_ip = "::";
    listener.remote_port = 0;
    listener.state = "LISTEN";
    EXPECT_EQ(record_key(listener), "tcp|::1:7657|:::0|0|LISTEN");

    const ConnectionRecord rec = example_connection();
    EXPECT_EQ(record_key(rec), "tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB");

    // Changing the time, classification, action and process name leaves the key alone. A different
    // pid or state gives a different key.
    ConnectionRecord later = rec;
    later.observed_at = "2024-05-01T11:00:00+00:00";
    later.classification = "unknown";
    later.action = "block";
    later.process_name = std::nullopt;
    EXPECT_EQ(record_key(later), record_key(rec));

    ConnectionRecord other_pid = rec;
    other_pid.pid = 813;
    ConnectionRecord other_state = rec;
    other_state.state = "CLOSE-WAIT";
    EXPECT_NE(record_key(other_pid), record_key(rec));
    EXPECT_NE(record_key(other_state), record_key(rec));
}

// The 999 ns row stays at the whole second and the 1999 ns row gives .000001, so sub-microsecond
// time is cut off, not rounded. One microsecond before the epoch gives 23:59:59.999999, so times
// before it fall back to the earlier second.
TEST(Timestamp, SixFractionDigitsOrNoneAtAWholeSecond) {
    using namespace std::chrono;
    const system_clock::time_point second(seconds(1714557605)); // 2024-05-01T10:00:05Z
    const struct {
        system_clock::time_point t;
        const char* text;
    } rows[] = {
        {second, "2024-05-01T10:00:05+00:00"},
        {second + microseconds(123), "2024-05-01T10:00:05.000123+00:00"},
        {second + microseconds(999999), "2024-05-01T10:00:05.999999+00:00"},
        {second + nanoseconds(999), "2024-05-01T10:00:05+00:00"},
        {second + nanoseconds(1999), "2024-05-01T10:00:05.000001+00:00"},
        {system_clock::time_point(microseconds(-1)), "1969-12-31T23:59:59.999999+00:00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(utc_iso(row.t), row.text);

    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
    const std::string now = utc_now_iso();
    EXPECT_TRUE(std::regex_match(now, form)) << now;
    // A time on a whole second drops the fraction, so the current time never shows ".000000".
    EXPECT_EQ(now.find(".000000"), std::string::npos);
}

// The pid is written as a JSON integer, and "note" is written as "" when unset. An absent pid or
// name becomes null, while an empty name stays "".
TEST(ConnectionRecordJson, FieldsInOrderWithNullForAbsentProcess) {
    const ConnectionRecord rec = example_connection();
    const json::object o = rec.to_json();
    EXPECT_EQ(keys_of(o),
              (std::vector<std::string>{"proto", "recv_q", "send_q", "local_ip", "local_port",
                                        "remote_ip", "remote_port", "state", "pid", "process_name",
                                        "observed_at", "classification", "action", "note"}));
    EXPECT_EQ(o.at("pid"), 812);
    EXPECT_TRUE(o.at("pid").is_int64());
    EXPECT_EQ(o.at("local_port"), 612);
    EXPECT_EQ(o.at("note"), "");

    ConnectionRecord bare = rec;
    bare.pid = std::nullopt;
    bare.process_name = std::nullopt;
    EXPECT_TRUE(bare.to_json().at("pid").is_null());
    EXPECT_TRUE(bare.to_json().at("process_name").is_null());

    ConnectionRecord unnamed = rec;
    unnamed.process_name = "";
    EXPECT_EQ(unnamed.to_json().at("process_name"), "");
}

// The full object must read back and write out equal to what was parsed, which ties `from_json`
// and `to_json` together.
TEST(PeerRecordJson, StoredObjectsAreReadStrictly) {
    const char* full = R"({"ip":"198.51.100.7","first_seen":"a","last_seen":"b",
        "states":["ESTAB"],"local_ports":[612],"remote_ports":[7654],"hit_count":3,
        "action":"observe","blocked":false,"notes":"kept"})";
    const PeerRecord p = PeerRecord::from_json(json::parse(full));
    EXPECT_EQ(p.ip, "198.51.100.7");
    EXPECT_EQ(p.states, std::vector<std::string>{"ESTAB"});
    EXPECT_EQ(p.local_ports, std::vector<std::int64_t>{612});
    EXPECT_EQ(p.hit_count, 3);
    EXPECT_EQ(p.notes, "kept");
    EXPECT_EQ(json::value(p.to_json()), json::parse(full));
    EXPECT_EQ(keys_of(p.to_json()), PEER_KEYS);

    // Another key order is read all the same and written back in declared order.
    const char* shuffled = R"({"notes":"","blocked":true,"action":"block","hit_count":1,
        "remote_ports":[],"local_ports":[],"states":[],"last_seen":"b","first_seen":"a",
        "ip":"10.0.0.1"})";
    const PeerRecord q = PeerRecord::from_json(json::parse(shuffled));
    EXPECT_TRUE(q.blocked);
    EXPECT_EQ(q.action, "block");
    EXPECT_EQ(keys_of(q.to_json()), PEER_KEYS);

    // Without "notes" the record has "" and writes it.
    json::object no_notes = json::parse(full).as_object();
    no_notes.erase("notes");
    const PeerRecord r = PeerRecord::from_json(no_notes);
    EXPECT_EQ(r.notes, "");
    EXPECT_EQ(r.to_json().at("notes"), "");
    EXPECT_EQ(keys_of(r.to_json()), PEER_KEYS);

    // Each row spoils a fresh copy of the full object in one way, so every throw comes from that
    // single change.
    const struct {
        const char* name;
        std::function<void(json::object&)> spoil;
    } refused[] = {
        {"unknown key", [](json::object& o) { o["colour"] = "red"; }},
        {"missing hit_count", [](json::object& o) { o.erase("hit_count"); }},
        {"missing ip", [](json::object& o) { o.erase("ip"); }},
        {"missing blocked", [](json::object& o) { o.erase("blocked"); }},
        {"hit_count as text", [](json::object& o) { o["hit_count"] = "3"; }},
        {"states not a list", [](json::object& o) { o["states"] = "ESTAB"; }},
    };
    for (const auto& row : refused) {
        json::object o = json::parse(full).as_object();
        row.spoil(o);
        EXPECT_THROW(PeerRecord::from_json(o), PeerRecordError) << row.name;
    }
    // A value that is not an object at all is refused with the same error.
    EXPECT_THROW(PeerRecord::from_json(json::array()), PeerRecordError);
}

} // namespace
