#pragma once

#include "FuzzCheck.h"
#include "records/ConnectionRecord.h"
#include "scanner/ConnectionScanner.h"
#include "storage/JsonText.h"
#include "text/TextDecode.h"
#include "text/Utf8.h"
#include "text/WhiteSpace.h"

#include <boost/json/value.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Properties shared by both line grammars, checked on whatever the fuzzer feeds them.
namespace velquor::fuzz {

// Every field of the line, split at each run of white space without a cap. The room is
// kept from call to call (fresh memory on each run slows the sanitized target down), so
// the fields are valid until the next call.
inline std::span<const std::string_view> all_fields(std::string_view line) {
    static std::vector<std::string_view> room;
    if (room.size() < line.size() / 2 + 2)
        room.resize(line.size() / 2 + 2);
    return {room.data(), split_space(strip_space(line), room.data(), room.size() - 1)};
}

// safe_int against std::from_chars: the value when the stripped text is one sign at most
// and digits that fit in 64 bits, the default for anything else.
inline void check_safe_int(std::string_view text) {
    std::string_view t = strip_space(text);
    if (t.size() >= 2 && t[0] == '+' && t[1] != '-')
        t.remove_prefix(1);
    std::int64_t value = 0;
    bool number = false;
    if (!t.empty() && t[0] != '+') {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
        number = r.ec == std::errc() && r.ptr == t.data() + t.size();
    }
    for (const std::int64_t def :
         {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()})
        FUZZ_CHECK(safe_int(text, def) == (number ? value : def));
}

// An address in the form host:port, which every rule of the splitter reads back.
inline std::string join_addr(const std::string& host, std::int64_t port) {
    return host + ":" + std::to_string(port);
}

// What holds for the splitter whatever its rules: the pair joined back splits to itself
// (also with the host in brackets, as IPv6 addresses come), the host is a piece of the
// text, a port other than 0 is the number the text ends with, and no colon means no port.
inline void check_split_addr(std::string_view text) {
    const auto pair = ConnectionScanner::_split_addr(text);
    const auto& [host, port] = pair;
    const std::string_view t = strip_space(text);
    FUZZ_CHECK(ConnectionScanner::_split_addr(" \t" + std::string(text) + "\n ") == pair);
    // Brackets at the ends of a host do not survive the trip: "[a]" comes back as "a".
    const auto bracket = [](char c) { return c == '[' || c == ']'; };
    if (!host.starts_with('['))
        FUZZ_CHECK(ConnectionScanner::_split_addr(join_addr(host, port)) == pair);
    if (host.empty() || (!bracket(host.front()) && !bracket(host.back())))
        FUZZ_CHECK(ConnectionScanner::_split_addr("[" + join_addr(host + "]", port)) == pair);
    FUZZ_CHECK(t.find(host) != std::string_view::npos);
    if (port != 0) {
        std::string digits = std::to_string(port);
        if (digits[0] == '-')
            digits.erase(0, 1);
        FUZZ_CHECK(t.ends_with(digits));
    }
    if (t.find(':') == std::string_view::npos)
        FUZZ_CHECK(port == 0 && host == t);
}

// safe_int and _split_addr on every field and on every port-like piece of it.
inline void check_pieces(std::span<const std::string_view> fields) {
    for (const std::string_view f : fields) {
        check_safe_int(f);
        check_split_addr(f);
        if (const std::size_t colon = f.rfind(':'); colon != std::string_view::npos)
            check_safe_int(f.substr(colon + 1));
    }
}

inline void check_address(const ConnectionRecord& rec, std::string_view local,
                          std::string_view remote) {
    const auto l = ConnectionScanner::_split_addr(local);
    const auto r = ConnectionScanner::_split_addr(remote);
    FUZZ_CHECK(rec.local_ip == l.first && rec.local_port == l.second);
    FUZZ_CHECK(rec.remote_ip == r.first && rec.remote_port == r.second);
}

// A record's addresses as a tool would print them, or nothing where a host would not read
// back (see check_split_addr).
inline std::optional<std::string> printed_addresses(const ConnectionRecord& rec) {
    if (rec.local_ip.starts_with('[') || rec.remote_ip.starts_with('['))
        return std::nullopt;
    return join_addr(rec.local_ip, rec.local_port) + " " +
           join_addr(rec.remote_ip, rec.remote_port);
}

// The fields that a line carries, for comparing a record with the record of its round trip.
inline bool same_fields(const ConnectionRecord& a, const ConnectionRecord& b) {
    return a.proto == b.proto && a.recv_q == b.recv_q && a.send_q == b.send_q &&
           a.local_ip == b.local_ip && a.local_port == b.local_port && a.remote_ip == b.remote_ip &&
           a.remote_port == b.remote_port && a.state == b.state && a.pid == b.pid &&
           a.process_name == b.process_name && a.classification == b.classification;
}

// What holds for every record either grammar gives.
inline void check_record(const ConnectionRecord& rec, std::string_view line) {
    static const ConnectionScanner filter(true);
    FUZZ_CHECK(rec.action == "observe");
    FUZZ_CHECK(rec.note.empty());
    FUZZ_CHECK(rec.observed_at.ends_with("+00:00"));
    FUZZ_CHECK(!rec.pid || *rec.pid > 0);
    FUZZ_CHECK(!rec.state.empty() && line.find(rec.state) != std::string_view::npos);
    if (rec.process_name)
        FUZZ_CHECK(line.find(*rec.process_name) != std::string_view::npos);

    // The hinted ports as the tool's users know them, not as the code lists them.
    static const std::set<std::int64_t> hints = {4444, 4445, 6668, 7654, 7657, 7659, 7660, 15365};
    const bool hinted = hints.count(rec.local_port) != 0 || hints.count(rec.remote_port) != 0;
    const char* label = hinted ? "i2p_likely" : rec.state == "LISTEN" ? "listener" : "unknown";
    FUZZ_CHECK(rec.classification == label);
    if (hinted)
        FUZZ_CHECK(filter._looks_i2p(rec));

    const std::string peer = peer_ip_of(rec);
    FUZZ_CHECK(peer == rec.local_ip || peer == rec.remote_ip);
    FUZZ_CHECK(record_key(rec).starts_with(rec.proto + "|"));

    // Text the locale decoder hands over is UTF-8, and every record made from it has to
    // reach the event log: its JSON form must write and read back unchanged.
    if (is_valid_utf8(line)) {
        const boost::json::value stored = rec.to_json();
        const std::optional<boost::json::value> back = parse_json_text(json_text(stored));
        FUZZ_CHECK(back && *back == stored);
    }
}

} // namespace velquor::fuzz
