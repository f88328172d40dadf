#include "scanner/ConnectionScanner.h"

#include "records/Timestamp.h"
#include "scanner/ProcessColumn.h"
#include "text/TextDecode.h"
#include "text/WhiteSpace.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace velquor {

namespace {

bool is_netid(std::string_view field) {
    return field == "tcp" || field == "udp" || field == "tcp6" || field == "udp6";
}

ConnectionRecord make_record(std::string_view proto, std::string_view state, std::int64_t recv_q,
                             std::int64_t send_q, std::string_view local, std::string_view remote,
                             std::optional<std::int64_t> pid,
                             std::optional<std::string> process_name) {
    ConnectionRecord rec;
    rec.proto = proto;
    rec.recv_q = recv_q;
    rec.send_q = send_q;
    std::tie(rec.local_ip, rec.local_port) = ConnectionScanner::_split_addr(local);
    std::tie(rec.remote_ip, rec.remote_port) = ConnectionScanner::_split_addr(remote);
    rec.state = state;
    rec.pid = pid;
    rec.process_name = std::move(process_name);
    rec.observed_at = utc_now_iso();
    rec.classification = ConnectionScanner::_classify(rec.local_ip, rec.local_port, rec.remote_ip,
                                                      rec.remote_port, rec.state);
    rec.action = "observe";
    return rec;
}

bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::vector<ConnectionRecord> ConnectionScanner::scan() const {
    if (which("ss"))
        return _scan_ss();
    return _scan_netstat();
}

std::vector<ConnectionRecord> ConnectionScanner::_scan_ss() const {
    return _scan_with({"ss", "-H", "-tupan"}, &ConnectionScanner::_parse_ss_line);
}

std::vector<ConnectionRecord> ConnectionScanner::_scan_netstat() const {
    return _scan_with({"netstat", "-antp"}, &ConnectionScanner::_parse_netstat_line);
}

std::vector<ConnectionRecord> ConnectionScanner::_scan_with(const std::vector<std::string>& argv,
                                                            LineParser parse) const {
    // Every problem with the tool ends in fewer records, never in an error for the caller.
    try {
        std::optional<std::string> output = helper && helper->usable()
                                                ? helper->list(argv.front(), tool_timeout)
                                                : run_tool(argv, tool_timeout);
        if (!output)
            return {};
        std::optional<std::string> text = decode_locale_text(std::move(*output));
        if (!text)
            return {};
        std::vector<ConnectionRecord> records;
        for (std::string_view line : split_lines(*text)) {
            std::optional<ConnectionRecord> rec = (this->*parse)(line);
            if (!rec)
                continue;
            if (only_i2p.load() && !_looks_i2p(*rec))
                continue;
            records.push_back(std::move(*rec));
        }
        return records;
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<ConnectionRecord> ConnectionScanner::_parse_ss_line(std::string_view line) const {
    std::array<std::string_view, 7> fields;
    const std::size_t count = split_space(strip_space(line), fields.data(), 6);
    if (count < 5)
        return std::nullopt;
    std::string_view proto = "tcp";
    std::size_t first = 0;
    if (is_netid(fields[0])) {
        proto = fields[0];
        first = 1;
    }
    if (count - first < 5)
        return std::nullopt;
    const std::string_view* cols = fields.data() + first;
    const std::string_view process = count - first > 5 ? cols[5] : std::string_view{};

    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    if (auto m = find_process_column(process)) {
        // Digits too many for a whole number give 0 and so no pid, like a pid of 0.
        if (const std::int64_t value = safe_int(m->digits); value != 0)
            pid = value;
        if (m->name)
            name = std::string(*m->name);
    }
    return make_record(proto, cols[0], safe_int(cols[1]), safe_int(cols[2]), cols[3], cols[4], pid,
                       std::move(name));
}

std::optional<ConnectionRecord>
ConnectionScanner::_parse_netstat_line(std::string_view line) const {
    line = strip_space(line);
    if (!line.starts_with("tcp"))
        return std::nullopt;
    // Seven splits give the first seven fields exactly; anything after them is ignored.
    std::array<std::string_view, 8> fields;
    const std::size_t count = split_space(line, fields.data(), 7);
    if (count < 6)
        return std::nullopt;
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    if (count > 6) {
        const std::string_view program = fields[6];
        if (const std::size_t slash = program.find('/'); slash != std::string_view::npos) {
            if (const std::int64_t value = safe_int(program.substr(0, slash)); value > 0)
                pid = value;
            name = std::string(program.substr(slash + 1));
        }
    }
    return make_record(fields[0], fields[5], safe_int(fields[1]), safe_int(fields[2]), fields[3],
                       fields[4], pid, std::move(name));
}

std::pair<std::string, std::int64_t> ConnectionScanner::_split_addr(std::string_view text) {
    text = strip_space(text);
    if (text == "*:*" || text == "*")
        return {"*", 0};
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return {std::string(text), 0};
    std::string_view host = text.substr(0, colon);
    const std::int64_t port = safe_int(text.substr(colon + 1));
    if (text.starts_with('[') && text.find("]:") != std::string_view::npos) {
        const auto bracket = [](char c) { return c == '[' || c == ']'; };
        while (!host.empty() && bracket(host.front()))
            host.remove_prefix(1);
        while (!host.empty() && bracket(host.back()))
            host.remove_suffix(1);
    }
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
    static const std::vector<std::string> router_names = {"java"};
    return keeps_socket(rec.local_port, rec.remote_port, rec.process_name.value_or(""),
                        router_names);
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
