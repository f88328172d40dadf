#pragma once

#include "engine/TextPool.h"
#include "records/ConnectionRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velquor {

// A ConnectionRecord as the records index keeps it: numbers as numbers, every text as its
// number in a TextPool, and observed_at as a stamp code (below).
struct PackedRecord {
    std::int64_t recv_q = 0;
    std::int64_t send_q = 0;
    std::int64_t local_port = 0;
    std::int64_t remote_port = 0;
    std::int64_t pid = 0; // only with has_pid
    std::int64_t observed_at = 0;
    std::uint32_t proto = 0;
    std::uint32_t local_ip = 0;
    std::uint32_t remote_ip = 0;
    std::uint32_t state = 0;
    std::uint32_t process_name = TextPool::NONE;
    std::uint32_t classification = 0;
    std::uint32_t action = 0;
    std::uint32_t note = 0;
    bool has_pid = false;
    bool changed = false; // the index's mark: among the changes not yet taken
};

PackedRecord pack(const ConnectionRecord& rec, TextPool& texts);
ConnectionRecord unpack(const PackedRecord& rec, const TextPool& texts);
// record_key of the record, appended to `out`.
void append_record_key(std::string& out, const PackedRecord& rec, const TextPool& texts);

// A stamp code is a whole number that stands for an observed_at text: the microseconds of a
// stamp as utc_iso writes it (every stamp the scanner makes), otherwise TEXT_CODE plus the
// text's number in the pool. Codes differ exactly when their texts do.
inline constexpr std::int64_t TEXT_CODE = std::int64_t(1) << 62;

std::int64_t stamp_code(std::string_view stamp, TextPool& texts);
std::string stamp_text(std::int64_t code, const TextPool& texts);

// Whether the text of code a sorts before the text of code b, character by character.
inline bool stamp_text_less(std::int64_t a, std::int64_t b, const TextPool& texts) {
    if (a < TEXT_CODE && b < TEXT_CODE)
        return a < b;
    return stamp_text(a, texts) < stamp_text(b, texts);
}

} // namespace velquor
