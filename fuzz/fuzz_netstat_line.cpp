// The netstat line grammar, with _split_addr and safe_int on the pieces of each line.
#include "ScannerChecks.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace velquor;
using namespace velquor::fuzz;

void check_netstat_line(std::string_view line, bool pieces) {
    static const ConnectionScanner scanner(false);
    const std::optional<ConnectionRecord> rec = scanner._parse_netstat_line(line);
    const std::span<const std::string_view> fields = all_fields(line);
    if (pieces)
        check_pieces(fields);

    FUZZ_CHECK(rec.has_value() == (strip_space(line).starts_with("tcp") && fields.size() >= 6));
    if (!rec)
        return;
    check_record(*rec, line);
    FUZZ_CHECK(rec->proto == fields[0]);
    FUZZ_CHECK(rec->state == fields[5]);
    FUZZ_CHECK(rec->recv_q == safe_int(fields[1]));
    FUZZ_CHECK(rec->send_q == safe_int(fields[2]));
    check_address(*rec, fields[3], fields[4]);

    // Process details come from the seventh field alone: the pid's text, a "/" (the
    // first one) and the name, which put together give the field back.
    const std::string_view program = fields.size() > 6 ? fields[6] : std::string_view{};
    if (!rec->process_name) {
        FUZZ_CHECK(!rec->pid && program.find('/') == std::string_view::npos);
    } else {
        const std::string& name = *rec->process_name;
        FUZZ_CHECK(program.size() > name.size() && program.ends_with("/" + name));
        const std::string_view pid_text = program.substr(0, program.size() - name.size() - 1);
        FUZZ_CHECK(pid_text.find('/') == std::string_view::npos);
        if (rec->pid)
            FUZZ_CHECK(safe_int(pid_text) == *rec->pid);
        else
            FUZZ_CHECK(safe_int(pid_text) <= 0);
    }

    // The record written back as a netstat line reads back the same.
    if (const auto addresses = printed_addresses(*rec)) {
        std::string again = rec->proto + " " + std::to_string(rec->recv_q) + " " +
                            std::to_string(rec->send_q) + " " + *addresses + " " + rec->state;
        if (rec->process_name)
            again += " " + (rec->pid ? std::to_string(*rec->pid) : std::string("-")) + "/" +
                     *rec->process_name;
        const std::optional<ConnectionRecord> back = scanner._parse_netstat_line(again);
        FUZZ_CHECK(back && same_fields(*back, *rec));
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
