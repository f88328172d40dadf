#pragma once

#include "records/ConnectionRecord.h"
#include "scanner/KeepRule.h"
#include "system/PrivilegedHelper.h"
#include "system/ToolRunner.h"
#include "text/ParseInt.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velquor {

inline const std::set<std::int64_t> I2P_PORT_HINTS(I2P_PORT_HINTS_LIST.begin(),
                                                   I2P_PORT_HINTS_LIST.end());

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

    // Written by the UI thread while a scan may run on the worker.
    std::atomic<bool> only_i2p;

    // A tool that has not exited by then is killed and the scan gives nothing.
    std::chrono::milliseconds tool_timeout = TOOL_TIMEOUT;

    // Where usable, the tool runs through the privileged helper, which names the owners
    // of other accounts' sockets too; without one the tool runs as the program.
    const PrivilegedHelper* helper = nullptr;

  private:
    using LineParser =
        std::optional<ConnectionRecord> (ConnectionScanner::*)(std::string_view) const;
    std::vector<ConnectionRecord> _scan_with(const std::vector<std::string>& argv,
                                             LineParser parse) const;
};

// Full path of an executable file (not a directory) named `name` on PATH.
std::optional<std::string> which(const std::string& name);

// The whole number a decimal text spells (sign, blanks around, leading zeros), or `def`.
inline std::int64_t safe_int(std::string_view text, std::int64_t def = 0) {
    return parse_int(text).value_or(def);
}

} // namespace velquor
