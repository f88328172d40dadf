#pragma once

#include "FuzzCheck.h"
#include "records/ConnectionRecord.h"
#include "scanner/ConnectionScanner.h"
#include "scanner/TextDecode.h"
#include "scanner/WhiteSpace.h"
#include "storage/JsonText.h"

#include <boost/json/value.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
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

// The address rules: "*" and "*:*", the last colon, brackets only with "[" and "]:".
inline void check_split_addr(std::string_view text) {
    const auto [host, port] = ConnectionScanner::_split_addr(text);
    const std::string_view t = strip_space(text);
    if (t == "*:*" || t == "*") {
        FUZZ_CHECK(host == "*" && port == 0);
        return;
    }
    const std::size_t colon = t.rfind(':');
    if (colon == std::string_view::npos) {
        FUZZ_CHECK(host == t && port == 0);
        return;
    }
    FUZZ_CHECK(port == safe_int(t.substr(colon + 1)));
    std::string_view before = t.substr(0, colon);
    if (t.starts_with('[') && t.find("]:") != std::string_view::npos) {
        const std::size_t b = before.find_first_not_of("[]");
        before = b == std::string_view::npos
                     ? std::string_view{}
                     : before.substr(b, before.find_last_not_of("[]") - b + 1);
    }
    FUZZ_CHECK(host == before);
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

    const bool hinted =
        I2P_PORT_HINTS.count(rec.local_port) != 0 || I2P_PORT_HINTS.count(rec.remote_port) != 0;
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
