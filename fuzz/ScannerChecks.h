#pragma once

#include "FuzzCheck.h"
#include "records/ConnectionRecord.h"
#include "scanner/ConnectionScanner.h"
#include "storage/JsonText.h"
#include "text/TextDecode.h"
#include "text/Utf8.h"
#include "text/WhiteSpace.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Properties shared by both line grammars, checked on whatever the fuzzer feeds them. They
// say what must hold of any result, or compare a parse with another parse (a round trip,
// padding); none works a result out the way the code does.
namespace velquor::fuzz {

// Every field of the line, split at each run of white space without a cap: the pieces to
// feed the helpers. The room is kept from call to call (fresh memory on each run slows
// the sanitized target down), so the fields are valid until the next call.
inline std::span<const std::string_view> all_fields(std::string_view line) {
    static std::vector<std::string_view> room;
    if (room.size() < line.size() / 2 + 2)
        room.resize(line.size() / 2 + 2);
    return {room.data(), split_space(strip_space(line), room.data(), room.size() - 1)};
}

// A text reads as the same number whatever the default, or as the default given; blanks
// around it change nothing; a number's digits end the text and read back as the number.
inline void check_safe_int(std::string_view text) {
    const std::int64_t zero = safe_int(text, 0);
    const std::int64_t minus_one = safe_int(text, -1);
    const std::string padded = "  " + std::string(text) + " \t";
    FUZZ_CHECK(safe_int(padded, 0) == zero && safe_int(padded, -1) == minus_one);
    if (zero != minus_one) {
        FUZZ_CHECK(zero == 0 && minus_one == -1);
        FUZZ_CHECK(safe_int(text, std::numeric_limits<std::int64_t>::min()) ==
                   std::numeric_limits<std::int64_t>::min());
        return;
    }
    std::string digits = std::to_string(zero);
    FUZZ_CHECK(safe_int(digits, 7) == zero);
    if (digits[0] == '-')
        digits.erase(0, 1);
    FUZZ_CHECK(strip_space(text).ends_with(digits));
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

// Blanks around a line change nothing.
template <class Parse>
void check_padding(const Parse& parse, std::string_view line,
                   const std::optional<ConnectionRecord>& rec) {
    const std::optional<ConnectionRecord> padded = parse(" \t " + std::string(line) + "  \t");
    FUZZ_CHECK(padded.has_value() == rec.has_value());
    if (rec)
        FUZZ_CHECK(same_fields(*padded, *rec));
}

// A line written back from a record reads back as the same record; with I2P's own port
// (7654) as the peer's, it is I2P-like whatever else it holds.
template <class Parse>
void check_round_trip(const Parse& parse, const ConnectionRecord& rec, const std::string& again,
                      const std::string& with_i2p_peer) {
    const std::optional<ConnectionRecord> back = parse(again);
    FUZZ_CHECK(back && same_fields(*back, rec));
    static const ConnectionScanner filter(true);
    const std::optional<ConnectionRecord> i2p = parse(with_i2p_peer);
    FUZZ_CHECK(i2p && i2p->remote_port == 7654 && i2p->classification == "i2p_likely" &&
               filter._looks_i2p(*i2p));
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

    FUZZ_CHECK(rec.classification == "i2p_likely" || rec.classification == "listener" ||
               rec.classification == "unknown");
    if (rec.classification == "listener")
        FUZZ_CHECK(rec.state == "LISTEN");
    // The filter keeps whatever looks like I2P by its port.
    if (rec.classification == "i2p_likely")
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
