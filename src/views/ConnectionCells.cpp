/*
 * Formats one cell of the connection view from a packed record, looking up each of its text ids in
 * the given text pool.
 */
#include "views/ConnectionCells.h"

namespace velquor {

namespace {

std::string address(std::string_view ip, std::int64_t port) {
    std::string out(ip);
    out += ':';
    out += std::to_string(port);
    return out;
}

} // namespace

std::string connection_cell(const PackedRecord& rec, const TextPool& texts, int column) {
    switch (column) {
    case 0:
        return std::string(texts.text(rec.proto));
    case 1:
        return address(texts.text(rec.local_ip), rec.local_port);
    case 2:
        return address(texts.text(rec.remote_ip), rec.remote_port);
    case 3:
        return std::string(texts.text(rec.state));
    case 4:
        return rec.has_pid ? std::to_string(rec.pid) : std::string();
    case 5:
        // TextPool::NONE marks a record with no process name, and it is never looked up in the
        // pool.
        return rec.process_name == TextPool::NONE ? std::string()
                                                  : std::string(texts.text(rec.process_name));
    case 6:
        return std::string(texts.text(rec.classification));
    case 7:
        return std::string(texts.text(rec.action));
    case 8:
        return stamp_text(rec.observed_at, texts);
    default:
        return {};
    }
}

} // namespace velquor
