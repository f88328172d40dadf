// The ss line grammar, with _split_addr and safe_int on the pieces of each line.
#include "ScannerChecks.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace velquor;
using namespace velquor::fuzz;

// An ss line of these fields, with its Netid column.
std::string ss_line(const ConnectionRecord& rec, const std::string& addresses) {
    std::string line = rec.proto + " " + rec.state + " " + std::to_string(rec.recv_q) + " " +
                       std::to_string(rec.send_q) + " " + addresses;
    if (rec.pid || rec.process_name)
        line += " users:((" + (rec.process_name ? "\"" + *rec.process_name + "\"" : std::string()) +
                ",pid=" + std::to_string(rec.pid.value_or(0)) + ",fd=3))";
    return line;
}

void check_ss_line(std::string_view line, bool pieces) {
    static const ConnectionScanner scanner(false);
    const auto parse = [](std::string_view text) { return scanner._parse_ss_line(text); };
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
    if (rec->process_name) {
        FUZZ_CHECK(!rec->process_name->empty());
        FUZZ_CHECK(rec->process_name->find('"') == std::string::npos);
        FUZZ_CHECK(line.find("users:((\"" + *rec->process_name + "\",pid=") !=
                   std::string_view::npos);
    }

    if (const auto addresses = printed_addresses(*rec)) {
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
    check_ss_line(text, lines.size() > 16);
    for (std::size_t i = 0; i < lines.size() && i < 16; ++i)
        check_ss_line(lines[i], true);
    return 0;
}
