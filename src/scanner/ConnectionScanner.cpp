#include "scanner/ConnectionScanner.h"

#include "records/Timestamp.h"
#include "scanner/KeepRule.h"
#include "scanner/ProcessColumn.h"
#include "system/ProcessIdentity.h"
#include "system/ToolRunner.h"
#include "text/TextDecode.h"
#include "text/WhiteSpace.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace velquor {

namespace {

// More line breaks than a name of 15 bytes can hold, also across several names.
constexpr int MAX_JOINED_LINES = 32;

bool is_netid(std::string_view field) {
    return field == "tcp" || field == "udp" || field == "tcp6" || field == "udp6";
}

// _split_addr's host as a piece of `text`, which has no white space at either end (a
// field as split_space gives it).
std::pair<std::string_view, std::int64_t> split_addr_view(std::string_view text) {
    if (text == "*:*" || text == "*")
        return {"*", 0};
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return {text, 0};
    std::string_view host = text.substr(0, colon);
    const std::int64_t port = safe_int(text.substr(colon + 1));
    if (text.front() == '[' && text.find("]:") != std::string_view::npos) {
        const auto bracket = [](char c) { return c == '[' || c == ']'; };
        while (!host.empty() && bracket(host.front()))
            host.remove_prefix(1);
        while (!host.empty() && bracket(host.back()))
            host.remove_suffix(1);
    }
    return {host, port};
}

// Writes every field of `rec` but its time, which the caller gives. `plain`: the line is
// such that no field needs decoding.
void fill_record(ConnectionRecord& rec, bool plain, std::string_view proto, std::string_view state,
                 std::int64_t recv_q, std::int64_t send_q, std::string_view local,
                 std::string_view remote, std::optional<std::int64_t> pid,
                 std::optional<std::string> process_name, const LenientDecoder& decoder) {
    const auto set = [&](std::string& field, std::string_view value) {
        // Cheaper than assign, which must allow for a value inside the field itself.
        field.clear();
        field.append(value);
        if (!plain)
            decoder.text_in_place(field);
    };
    set(rec.proto, proto);
    rec.recv_q = recv_q;
    rec.send_q = send_q;
    const auto [local_host, local_port] = split_addr_view(local);
    set(rec.local_ip, local_host);
    rec.local_port = local_port;
    const auto [remote_host, remote_port] = split_addr_view(remote);
    set(rec.remote_ip, remote_host);
    rec.remote_port = remote_port;
    set(rec.state, state);
    rec.pid = pid;
    rec.process_name = std::move(process_name);
    rec.classification = ConnectionScanner::_classify(rec.local_ip, rec.local_port, rec.remote_ip,
                                                      rec.remote_port, rec.state);
    constexpr std::string_view OBSERVE = "observe";
    rec.action.clear();
    rec.action.append(OBSERVE);
    rec.note.clear();
}

bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

const LenientDecoder& utf8_decoder() {
    // Holds no converter, so every thread may share it.
    static const LenientDecoder decoder("UTF-8");
    return decoder;
}

} // namespace

// Takes the tool's output piece by piece while the tool runs and turns each whole line into
// a record as soon as it is there; an ss line that a line break inside a process name cut
// is joined back to the lines that carry the rest of the name.
class ConnectionScanner::OutputReader {
  public:
    OutputReader(const ConnectionScanner& scanner, bool ss, const std::string& codeset)
        : scanner_(scanner), ss_(ss), decoder_(codeset), router_names_(scanner.router_names()) {
        const std::size_t last = scanner.last_count_.load();
        records_.reserve(last + last / 8 + 16);
    }

    void feed(std::string_view piece) {
        buf_.append(piece);
        consume(false);
    }

    std::vector<ConnectionRecord> finish() {
        consume(true);
        return std::move(records_);
    }

  private:
    // The line that starts at `pos`: where it ends and where the next one starts; false
    // while its line end has not come yet ("\r" may be the first half of "\r\n").
    bool line_at(std::size_t pos, bool at_end, std::size_t& end, std::size_t& next) const {
        if (pos >= buf_.size())
            return false;
        // Two memchr passes: find_first_of would look up every byte in the set.
        const char* const from = buf_.data() + pos;
        const std::size_t left = buf_.size() - pos;
        const void* const newline = std::memchr(from, '\n', left);
        const std::size_t span = newline ? static_cast<const char*>(newline) - from : left;
        const void* const cr = std::memchr(from, '\r', span);
        const std::size_t i = cr        ? pos + (static_cast<const char*>(cr) - from)
                              : newline ? pos + span
                                        : std::string::npos;
        if (i == std::string::npos) {
            if (!at_end)
                return false;
            end = next = buf_.size();
            return true;
        }
        end = i;
        if (buf_[i] == '\r' && i + 1 == buf_.size() && !at_end)
            return false;
        next = i + 1 + (buf_[i] == '\r' && i + 1 < buf_.size() && buf_[i + 1] == '\n' ? 1 : 0);
        return true;
    }

    std::string_view text(std::size_t from, std::size_t to) const {
        return std::string_view(buf_).substr(from, to - from);
    }

    // Each record is made in its place in the list, and taken back when the line gives
    // none or the filter drops it.
    void consume(bool at_end) {
        std::size_t end = 0, next = 0;
        // The lines of one piece of output were seen at one moment.
        const std::string now = utc_now_iso();
        while (line_at(pos_, at_end, end, next)) {
            ConnectionRecord& rec = records_.emplace_back();
            bool made = false;
            if (!ss_) {
                made = scanner_._parse_netstat(text(pos_, end), decoder_, rec);
            } else {
                SsTail tail;
                made = scanner_._parse_ss(text(pos_, end), decoder_, rec, tail);
                if (tail.cut_in_name && !join(rec, made, at_end, next)) {
                    records_.pop_back();
                    break; // the rest of the name has not come yet
                }
            }
            if (!made || !kept(rec))
                records_.pop_back();
            else
                rec.observed_at = now;
            pos_ = next;
        }
        buf_.erase(0, pos_);
        pos_ = 0;
    }

    // Joins the lines after the one at pos_ to it while that makes the name whole; leaves
    // `rec`, `made` and `next` alone when no join does. False to wait for more output.
    bool join(ConnectionRecord& rec, bool& made, bool at_end, std::size_t& next) {
        ConnectionRecord joined;
        std::size_t from = next, end = 0, after = 0;
        for (int lines = 0; lines < MAX_JOINED_LINES; ++lines) {
            if (!line_at(from, at_end, end, after))
                return at_end;
            SsTail tail;
            const bool joined_made = scanner_._parse_ss(text(pos_, end), decoder_, joined, tail);
            if (!tail.cut_in_name) {
                if (tail.whole_field) {
                    rec = std::move(joined);
                    made = joined_made;
                    next = after;
                }
                return true;
            }
            from = after;
        }
        return true;
    }

    bool kept(const ConnectionRecord& rec) const {
        return !scanner_.only_i2p.load() ||
               keeps_socket(rec.local_port, rec.remote_port, rec.process_name.value_or(""),
                            router_names_);
    }

    const ConnectionScanner& scanner_;
    const bool ss_;
    const LenientDecoder decoder_;
    const std::vector<std::string> router_names_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::vector<ConnectionRecord> records_;
};

std::vector<ConnectionRecord> ConnectionScanner::scan() const {
    if (which("ss"))
        return _scan_ss();
    return _scan_netstat();
}

std::vector<ConnectionRecord> ConnectionScanner::_scan_ss() const {
    return _scan_with({"ss", "-H", "-tupan"}, true);
}

std::vector<ConnectionRecord> ConnectionScanner::_scan_netstat() const {
    return _scan_with({"netstat", "-antp"}, false);
}

std::vector<ConnectionRecord> ConnectionScanner::_scan_with(const std::vector<std::string>& argv,
                                                            bool ss) const {
    // Every problem with the tool ends in fewer records, never in an error for the caller.
    try {
        OutputReader reader(*this, ss, locale_codeset());
        if (helper && helper->usable()) {
            const std::optional<std::string> output = helper->list(argv.front(), tool_timeout);
            if (!output)
                return {};
            reader.feed(*output);
        } else if (!run_tool_streaming(argv, tool_timeout,
                                       [&](std::string_view piece) { reader.feed(piece); })) {
            // Without the helper, the lines are parsed while the tool still writes the rest.
            return {};
        }
        std::vector<ConnectionRecord> records = reader.finish();
        last_count_.store(records.size());
        return records;
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<ConnectionRecord>
ConnectionScanner::_read_output(const std::vector<std::string_view>& pieces, bool ss) const {
    OutputReader reader(*this, ss, locale_codeset());
    for (const std::string_view piece : pieces)
        reader.feed(piece);
    return reader.finish();
}

std::optional<ConnectionRecord> ConnectionScanner::_parse_ss_line(std::string_view line) const {
    std::optional<ConnectionRecord> rec(std::in_place);
    SsTail tail;
    if (!_parse_ss(line, utf8_decoder(), *rec, tail))
        rec.reset();
    else
        rec->observed_at = utc_now_iso();
    return rec;
}

std::optional<ConnectionRecord>
ConnectionScanner::_parse_netstat_line(std::string_view line) const {
    std::optional<ConnectionRecord> rec(std::in_place);
    if (!_parse_netstat(line, utf8_decoder(), *rec))
        rec.reset();
    else
        rec->observed_at = utc_now_iso();
    return rec;
}

bool ConnectionScanner::_parse_ss(std::string_view line, const LenientDecoder& decoder,
                                  ConnectionRecord& rec, SsTail& tail) const {
    const std::string_view stripped = strip_space(line);
    std::array<std::string_view, 7> fields;
    const std::size_t count = split_space(stripped, fields.data(), 6);
    if (count < 5)
        return false;
    std::string_view proto = "tcp";
    std::size_t first = 0;
    if (is_netid(fields[0])) {
        proto = fields[0];
        first = 1;
    }
    if (count - first < 5)
        return false;
    const std::string_view* cols = fields.data() + first;
    const std::string_view process = count - first > 5 ? cols[5] : std::string_view{};

    // What the tool printed from the process column on: only there can a name cut a line.
    const std::string_view rest =
        process.empty() ? process : stripped.substr(process.data() - stripped.data());
    const ProcessColumn column = read_process_column(process);
    if (rest.size() == process.size()) {
        tail.whole_field = column.readings > 0;
        tail.cut_in_name = column.cut_in_name;
    } else {
        const ProcessColumn whole = read_process_column(rest);
        tail.whole_field = whole.readings > 0;
        tail.cut_in_name = whole.cut_in_name;
    }

    std::optional<ProcessEntry> owner;
    if (column.readings == 1)
        owner = column.first;
    else if (column.readings > 1)
        owner = _settle_by_proc(process, decoder);
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    if (owner) {
        // Digits too many for a whole number give 0 and so no pid, like a pid of 0.
        if (const std::int64_t value = safe_int(owner->digits); value != 0)
            pid = value;
        if (owner->name)
            name = decoder.name(*owner->name);
    }
    fill_record(rec, decoder.unchanged(stripped), proto, cols[0], safe_int(cols[1]),
                safe_int(cols[2]), cols[3], cols[4], pid, std::move(name), decoder);
    return true;
}

std::optional<ProcessEntry>
ConnectionScanner::_settle_by_proc(std::string_view field, const LenientDecoder& decoder) const {
    std::optional<ProcessEntry> fits;
    for (const ProcessEntry& entry : first_processes(field)) {
        const std::int64_t pid = safe_int(entry.digits);
        if (!entry.name || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            continue;
        std::optional<std::string> comm;
        if (process_comm)
            comm = process_comm(pid);
        else
            comm = read_comm(static_cast<pid_t>(pid)).text;
        // As check_listed_name: the whole comm, or as ss cuts it.
        const std::string listed = decoder.name(*entry.name);
        if (!comm ||
            (decoder.name(*comm) != listed && decoder.name(ss_program_name(*comm)) != listed))
            continue;
        if (fits)
            return std::nullopt; // more than one reading names a live owner: no guess
        fits = entry;
    }
    return fits;
}

bool ConnectionScanner::_parse_netstat(std::string_view line, const LenientDecoder& decoder,
                                       ConnectionRecord& rec) const {
    line = strip_space(line);
    if (!line.starts_with("tcp"))
        return false;
    // Seven splits give the first seven fields exactly; anything after them is ignored.
    std::array<std::string_view, 8> fields;
    const std::size_t count = split_space(line, fields.data(), 7);
    if (count < 6)
        return false;
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    if (count > 6) {
        const std::string_view program = fields[6];
        if (const std::size_t slash = program.find('/'); slash != std::string_view::npos) {
            if (const std::int64_t value = safe_int(program.substr(0, slash)); value > 0)
                pid = value;
            name = decoder.name(program.substr(slash + 1));
        }
    }
    fill_record(rec, decoder.unchanged(line), fields[0], fields[5], safe_int(fields[1]),
                safe_int(fields[2]), fields[3], fields[4], pid, std::move(name), decoder);
    return true;
}

std::pair<std::string, std::int64_t> ConnectionScanner::_split_addr(std::string_view text) {
    const auto [host, port] = split_addr_view(strip_space(text));
    return {std::string(host), port};
}

// The addresses take no part in the label.
std::string ConnectionScanner::_classify([[maybe_unused]] const std::string& local_ip,
                                         std::int64_t local_port,
                                         [[maybe_unused]] const std::string& remote_ip,
                                         std::int64_t remote_port, const std::string& state) {
    if (port_hinted(local_port) || port_hinted(remote_port))
        return "i2p_likely";
    if (state == "LISTEN")
        return "listener";
    return "unknown";
}

bool ConnectionScanner::_looks_i2p(const ConnectionRecord& rec) const {
    return keeps_socket(rec.local_port, rec.remote_port, rec.process_name.value_or(""),
                        router_names());
}

void ConnectionScanner::set_router_names(std::vector<std::string> names) {
    std::lock_guard lock(router_names_mutex_);
    router_names_ = std::move(names);
}

std::vector<std::string> ConnectionScanner::router_names() const {
    std::lock_guard lock(router_names_mutex_);
    return router_names_;
}

std::optional<std::string> which(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return executable_file(name) ? std::optional<std::string>(name) : std::nullopt;
    std::string path;
    if (const char* env = std::getenv("PATH")) {
        path = env;
    } else {
        // What the process start searches when PATH is unset.
        const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
        path.assign(n, '\0');
        if (n > 0)
            ::confstr(_CS_PATH, path.data(), n);
        path.resize(n > 0 ? n - 1 : 0);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end - start);
        // An empty entry is the current directory.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executable_file(candidate))
            return candidate;
        if (end == std::string::npos)
            return std::nullopt;
        start = end + 1;
    }
}

} // namespace velquor
