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

    // Only the seventh field names the process, split at its first "/".
    const std::string_view program = fields.size() > 6 ? fields[6] : std::string_view{};
    const std::size_t slash = program.find('/');
    if (slash == std::string_view::npos) {
        FUZZ_CHECK(!rec->pid && !rec->process_name);
        return;
    }
    FUZZ_CHECK(rec->process_name && *rec->process_name == program.substr(slash + 1));
    const std::int64_t pid = safe_int(program.substr(0, slash));
    FUZZ_CHECK(pid > 0 ? rec->pid == pid : !rec->pid);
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
