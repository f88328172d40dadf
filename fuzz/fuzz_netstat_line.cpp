// The netstat line grammar, with _split_addr and safe_int on the pieces of each line.
#include "ScannerChecks.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace velquor;
using namespace velquor::fuzz;

// A netstat line of these fields.
std::string netstat_line(const ConnectionRecord& rec, const std::string& addresses) {
    std::string line = rec.proto + " " + std::to_string(rec.recv_q) + " " +
                       std::to_string(rec.send_q) + " " + addresses + " " + rec.state;
    if (rec.process_name)
        line +=
            " " + (rec.pid ? std::to_string(*rec.pid) : std::string("-")) + "/" + *rec.process_name;
    return line;
}

void check_netstat_line(std::string_view line, bool pieces) {
    static const ConnectionScanner scanner(false);
    const auto parse = [](std::string_view text) { return scanner._parse_netstat_line(text); };
    const std::optional<ConnectionRecord> rec = parse(line);
    if (pieces)
        check_pieces(all_fields(line));
    check_padding(parse, line, rec);
    if (!rec)
        return;
    check_record(*rec, line);
    FUZZ_CHECK(rec->proto.starts_with("tcp"));
    // Process details come as "<pid>/<name>", the pid a number the line shows.
    if (rec->process_name)
        FUZZ_CHECK(line.find("/" + *rec->process_name) != std::string_view::npos);
    if (rec->pid)
        FUZZ_CHECK(rec->process_name &&
                   line.find(std::to_string(*rec->pid) + "/") != std::string_view::npos);

    if (const auto addresses = printed_addresses(*rec)) {
        ConnectionRecord i2p = *rec;
        i2p.remote_port = 7654;
        check_round_trip(parse, *rec, netstat_line(*rec, *addresses),
                         netstat_line(i2p, *printed_addresses(i2p)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The whole input as one line too: its line breaks are white space to the grammar. Its
    // pieces are those of its lines, checked there.
    const std::vector<std::string_view> lines = split_lines(text);
    check_netstat_line(text, lines.size() > 16);
    for (std::size_t i = 0; i < lines.size() && i < 16; ++i)
        check_netstat_line(lines[i], true);
    return 0;
}
