#pragma once

#include "records/ConnectionRecord.h"
#include "scanner/KeepRule.h"
#include "scanner/ProcessColumn.h"
#include "system/PrivilegedHelper.h"
#include "system/ToolRunner.h"
#include "text/ParseInt.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor {

class LenientDecoder;

inline const std::set<std::int64_t> I2P_PORT_HINTS(I2P_PORT_HINTS_LIST.begin(),
                                                   I2P_PORT_HINTS_LIST.end());

// The router's process name when the configuration names none.
inline const std::vector<std::string> DEFAULT_ROUTER_NAMES = {"java"};

// Turns the socket table, as `ss` or `netstat` prints it, into classified records.
class ConnectionScanner {
  public:
    explicit ConnectionScanner(bool only_i2p = true) : only_i2p(only_i2p) {}

    std::vector<ConnectionRecord> scan() const;

    std::vector<ConnectionRecord> _scan_ss() const;
    std::vector<ConnectionRecord> _scan_netstat() const;
    std::optional<ConnectionRecord> _parse_ss_line(std::string_view line) const;
    std::optional<ConnectionRecord> _parse_netstat_line(std::string_view line) const;
    static std::pair<std::string, std::int64_t> _split_addr(std::string_view text);
    static std::string _classify(const std::string& local_ip, std::int64_t local_port,
                                 const std::string& remote_ip, std::int64_t remote_port,
                                 const std::string& state);
    bool _looks_i2p(const ConnectionRecord& rec) const;

    // The process names that the I2P filter counts as the router's; the scan cycle sets
    // them from the configuration before each scan, which then keeps the list it began with.
    void set_router_names(std::vector<std::string> names);
    std::vector<std::string> router_names() const;

    // Written by the UI thread while a scan may run on the worker.
    std::atomic<bool> only_i2p;

    // A tool that has not exited by then is killed and the scan gives nothing.
    std::chrono::milliseconds tool_timeout = TOOL_TIMEOUT;

    // Where usable, the tool runs through the privileged helper, which names the owners
    // of other accounts' sockets too; without one the tool runs as the program.
    const PrivilegedHelper* helper = nullptr;

    // The raw name of a process as /proc gives it (comm), or nothing when it cannot be
    // read; asked only for an ss users field that reads more than one way. Tests feed it.
    std::function<std::optional<std::string>(std::int64_t pid)> process_comm;

    // The records of a recorded output of ss (or netstat) that comes in these pieces, in
    // the codeset of the environment's locale, filtered as a scan filters them.
    std::vector<ConnectionRecord> _read_output(const std::vector<std::string_view>& pieces,
                                               bool ss) const;

  private:
    class OutputReader;

    // How an ss line ends from its process column on: a whole users field, or inside a
    // quoted name (the tool's next line goes on with that name), or neither.
    struct SsTail {
        bool whole_field = false;
        bool cut_in_name = false;
    };
    // One line of output into `rec` (every field written), decoded by `decoder`; false when
    // the line gives no record.
    bool _parse_ss(std::string_view line, const LenientDecoder& decoder, ConnectionRecord& rec,
                   SsTail& tail) const;
    bool _parse_netstat(std::string_view line, const LenientDecoder& decoder,
                        ConnectionRecord& rec) const;
    // The one reading of a users field whose first process is, by /proc, what the reading
    // says; nothing when none is or more than one is.
    std::optional<ProcessEntry> _settle_by_proc(std::string_view field,
                                                const LenientDecoder& decoder) const;
    std::vector<ConnectionRecord> _scan_with(const std::vector<std::string>& argv, bool ss) const;

    mutable std::mutex router_names_mutex_;
    std::vector<std::string> router_names_ = DEFAULT_ROUTER_NAMES;
    // The last scan's record count, to size the next scan's list at once.
    mutable std::atomic<std::size_t> last_count_{0};
};

// Full path of an executable file (not a directory) named `name` on PATH.
std::optional<std::string> which(const std::string& name);

// The whole number a decimal text spells (sign, blanks around, leading zeros), or `def`.
inline std::int64_t safe_int(std::string_view text, std::int64_t def = 0) {
    return parse_int(text).value_or(def);
}

} // namespace velquor
