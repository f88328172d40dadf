/*
 * Converts ConnectionRecords to and from PackedRecords by interning each text in a TextPool and
 * coding observed_at as a number. pack may add texts to the pool, while unpack and stamp_text take
 * it const and only look texts up, so they need the pool that pack filled.
 */
#include "engine/PackedRecord.h"

#include "records/Timestamp.h"

namespace velquor {

std::int64_t stamp_code(std::string_view stamp, TextPool& texts) {
    // A stamp that utc_iso_micros reads becomes its microseconds; any other text is interned and
    // offset by TEXT_CODE.
    if (const auto micros = utc_iso_micros(stamp))
        return *micros;
    return TEXT_CODE + texts.intern(stamp);
}

std::string stamp_text(std::int64_t code, const TextPool& texts) {
    // Codes under TEXT_CODE are microseconds and are written back as a stamp; code TEXT_CODE + 3,
    // for example, returns pool text 3.
    if (code < TEXT_CODE)
        return utc_iso_of_micros(code);
    return std::string(texts.text(static_cast<std::uint32_t>(code - TEXT_CODE)));
}

PackedRecord pack(const ConnectionRecord& rec, TextPool& texts) {
    PackedRecord p;
    p.recv_q = rec.recv_q;
    p.send_q = rec.send_q;
    p.local_port = rec.local_port;
    p.remote_port = rec.remote_port;
    p.has_pid = rec.pid.has_value();
    // An absent pid is stored as 0; has_pid tells it apart from a real pid 0.
    p.pid = rec.pid.value_or(0);
    p.observed_at = stamp_code(rec.observed_at, texts);
    p.proto = texts.intern(rec.proto);
    p.local_ip = texts.intern(rec.local_ip);
    p.remote_ip = texts.intern(rec.remote_ip);
    p.state = texts.intern(rec.state);
    // Without a process name the field keeps TextPool::NONE, which unpack reads as absent.
    if (rec.process_name)
        p.process_name = texts.intern(*rec.process_name);
    p.classification = texts.intern(rec.classification);
    p.action = texts.intern(rec.action);
    p.note = texts.intern(rec.note);
    return p;
}

ConnectionRecord unpack(const PackedRecord& p, const TextPool& texts) {
    ConnectionRecord rec;
    rec.proto = texts.text(p.proto);
    rec.recv_q = p.recv_q;
    rec.send_q = p.send_q;
    rec.local_ip = texts.text(p.local_ip);
    rec.local_port = p.local_port;
    rec.remote_ip = texts.text(p.remote_ip);
    rec.remote_port = p.remote_port;
    rec.state = texts.text(p.state);
    if (p.has_pid)
        rec.pid = p.pid;
    if (p.process_name != TextPool::NONE)
        rec.process_name = std::string(texts.text(p.process_name));
    rec.observed_at = stamp_text(p.observed_at, texts);
    rec.classification = texts.text(p.classification);
    rec.action = texts.text(p.action);
    rec.note = texts.text(p.note);
    return rec;
}

void append_record_key(std::string& out, const PackedRecord& rec, const TextPool& texts) {
    // An absent pid enters the key as 0.
    append_record_key(out, texts.text(rec.proto), texts.text(rec.local_ip), rec.local_port,
                      texts.text(rec.remote_ip), rec.remote_port, rec.has_pid ? rec.pid : 0,
                      texts.text(rec.state));
}

} // namespace velquor
