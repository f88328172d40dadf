// The ss line grammar, with _split_addr and safe_int on the pieces of each line.
#include "ScannerChecks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace velquor;
using namespace velquor::fuzz;

const ConnectionScanner& scanner() {
    static const ConnectionScanner all(false);
    return all;
}

// An ss line of these fields, with its Netid column.
std::string ss_line(const ConnectionRecord& rec, const std::string& addresses) {
    std::string line = rec.proto + " " + rec.state + " " + std::to_string(rec.recv_q) + " " +
                       std::to_string(rec.send_q) + " " + addresses;
    if (rec.pid || rec.process_name)
        line += " users:((" + (rec.process_name ? "\"" + *rec.process_name + "\"" : std::string()) +
                ",pid=" + std::to_string(rec.pid.value_or(0)) + ",fd=3))";
    return line;
}

constexpr std::size_t MAX_NAME = 15; // the kernel's cut of a process name

// No byte inside a quoted name changes another field: the record's line with `name` as its
// process's name reads as the same socket, owned by the same pid, or, where the name lets
// the users field read more than one way that /proc does not settle, by no one.
void check_name_bytes(const ConnectionRecord& rec, const std::string& addresses,
                      std::string_view name) {
    ConnectionRecord owned = rec;
    owned.pid = rec.pid.value_or(4242);
    owned.process_name = std::string(name);
    const std::optional<ConnectionRecord> back =
        scanner()._parse_ss_line(ss_line(owned, addresses));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->proto == rec.proto && back->state == rec.state && back->recv_q == rec.recv_q &&
               back->send_q == rec.send_q && back->local_ip == rec.local_ip &&
               back->local_port == rec.local_port && back->remote_ip == rec.remote_ip &&
               back->remote_port == rec.remote_port && back->classification == rec.classification);
    FUZZ_CHECK(!back->pid || back->pid == owned.pid);
    if (name.find('"') == std::string_view::npos)
        FUZZ_CHECK(back->pid == owned.pid);
    if (back->pid && is_valid_utf8(name))
        FUZZ_CHECK(back->process_name == owned.process_name);
}

void check_ss_line(std::string_view line, bool pieces, std::string_view name_bytes) {
    const auto parse = [](std::string_view text) { return scanner()._parse_ss_line(text); };
    const std::optional<ConnectionRecord> rec = parse(line);
    if (pieces)
        check_pieces(all_fields(line));
    check_padding(parse, line, rec);
    if (!rec)
        return;
    check_record(*rec, line);

    // Process details only ever come from a users:(( column.
    if (rec->pid)
        FUZZ_CHECK(line.find("users:((") != std::string_view::npos &&
                   line.find("pid=") != std::string_view::npos &&
                   line.find(std::to_string(*rec->pid)) != std::string_view::npos);
    if (rec->process_name && is_valid_utf8(line))
        FUZZ_CHECK(line.find("users:((\"" + *rec->process_name + "\",pid=") !=
                   std::string_view::npos);

    const auto addresses = printed_addresses(*rec);
    if (addresses)
        check_name_bytes(*rec, *addresses, name_bytes);
    // A name that the writer below cannot give back as it is: quotes may read more than one
    // way, and a replaced byte may make a name longer than any the tool prints.
    if (rec->process_name &&
        (rec->process_name->find('"') != std::string::npos || rec->process_name->size() > MAX_NAME))
        return;
    if (addresses) {
        ConnectionRecord i2p = *rec;
        i2p.remote_port = 7654;
        check_round_trip(parse, *rec, ss_line(*rec, *addresses),
                         ss_line(i2p, *printed_addresses(i2p)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The whole input as one line too: its line breaks are white space to the grammar. Its
    // pieces are those of its lines, checked there.
    const std::vector<std::string_view> lines = split_lines(text);
    // A name of the input's first bytes, as a process could choose it; a line break in it
    // would end the line, which a single line's parse cannot know.
    std::string_view name = text.substr(0, std::min<std::size_t>(text.size(), MAX_NAME));
    name = name.substr(0, std::min(name.find('\n'), name.find('\r')));
    check_ss_line(text, lines.size() > 16, name);
    for (std::size_t i = 0; i < lines.size() && i < 16; ++i)
        check_ss_line(lines[i], true, name);
    return 0;
}
