// The ss line grammar, with _split_addr and safe_int on the pieces of each line.
#include "ScannerChecks.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace velquor;
using namespace velquor::fuzz;

bool is_netid(std::string_view f) {
    return f == "tcp" || f == "udp" || f == "tcp6" || f == "udp6";
}

void check_ss_line(std::string_view line, bool pieces) {
    static const ConnectionScanner scanner(false);
    const std::optional<ConnectionRecord> rec = scanner._parse_ss_line(line);
    const std::span<const std::string_view> fields = all_fields(line);
    if (pieces)
        check_pieces(fields);

    const bool netid = !fields.empty() && is_netid(fields[0]);
    const std::size_t first = netid ? 1 : 0;
    FUZZ_CHECK(rec.has_value() == (fields.size() >= first + 5));
    if (!rec)
        return;
    check_record(*rec, line);
    FUZZ_CHECK(rec->proto == (netid ? fields[0] : std::string_view("tcp")));
    FUZZ_CHECK(rec->state == fields[first]);
    FUZZ_CHECK(rec->recv_q == safe_int(fields[first + 1]));
    FUZZ_CHECK(rec->send_q == safe_int(fields[first + 2]));
    check_address(*rec, fields[first + 3], fields[first + 4]);

    // Process details only ever come from a users:(( column.
    if (rec->pid)
        FUZZ_CHECK(line.find("users:((") != std::string_view::npos &&
                   line.find(",pid=") != std::string_view::npos);
    if (rec->process_name) {
        FUZZ_CHECK(!rec->process_name->empty());
        FUZZ_CHECK(rec->process_name->find('"') == std::string::npos);
        FUZZ_CHECK(line.find("users:((\"" + *rec->process_name + "\",pid=") !=
                   std::string_view::npos);
    }

    // The record written back as an ss line with its Netid column reads back the same.
    if (const auto addresses = printed_addresses(*rec)) {
        std::string again = rec->proto + " " + rec->state + " " + std::to_string(rec->recv_q) +
                            " " + std::to_string(rec->send_q) + " " + *addresses;
        if (rec->pid || rec->process_name)
            again += " users:((" +
                     (rec->process_name ? "\"" + *rec->process_name + "\"" : std::string()) +
                     ",pid=" + std::to_string(rec->pid.value_or(0)) + ",fd=3))";
        const std::optional<ConnectionRecord> back = scanner._parse_ss_line(again);
        FUZZ_CHECK(back && same_fields(*back, *rec));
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
