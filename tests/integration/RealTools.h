#pragma once

#include "OwnIp.h"
#include "OwnedProcess.h"
#include "engine/EngineHarness.h"

#include "records/ConnectionRecord.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor::test {

using Strings = std::vector<std::string>;
using Records = std::vector<ConnectionRecord>;

// Looked up before main: inside a test the fake tool folder is the whole search path.
extern const std::optional<std::string> REAL_SS;
extern const std::optional<std::string> REAL_NETSTAT;

// The names the helper runs under: java, an ordinary name, and one longer than what
// netstat's "PID/Program name" column (19 characters) and comm (15) can hold.
extern const std::string JAVA;
extern const std::string PLAIN;
extern const std::string LONG;

// What each tool prints as the name of a process started as .../<name>: ss the kernel's
// comm, netstat the base name of argv[0] cut so that "<pid>/<name>" fits 19 characters.
std::string listed_name(const std::string& tool, pid_t pid, const std::string& name);

// A record as one line of text, without its time.
std::string show(const ConnectionRecord& rec);
Strings shown_sorted(const Records& records);
std::string joined(const Strings& lines);

// A record as the scanner must make it of a socket that the kernel reports with these
// ends; the tool decides the words for protocol and state and the wildcard peer.
struct Sock {
    bool v6;
    std::string state; // "LISTEN", "ESTAB" or "UNCONN" in ss's words
    SocketEnds ends;
    pid_t pid;
    std::string name;
    std::string classification;
};
ConnectionRecord expected_record(const std::string& tool, const Sock& s);

SocketEnds reversed(const SocketEnds& e);

// The real ss and netstat over real loopback sockets, owned by helpers that the test
// starts under the names it needs.
class RealToolsTest : public EngineHarness {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The helper under `name`, opening the sockets that `args` ask for.
    std::unique_ptr<OwnedProcess> start(const std::string& name, const Strings& args);
    // The helper with `argv0` as its first argument (what netstat lists), opening the
    // sockets that `args` ask for.
    std::unique_ptr<OwnedProcess> start_as(const std::string& argv0, const Strings& args);

    // Makes the real `tool` the only listing tool on the search path.
    void use_tool(const std::string& tool);

    // Scans until the records that `mine` picks are `want` (in any order), within a
    // bound only a hang exceeds: sockets reach the table, and connections the helper's
    // accept, in their own time. Gives what the last scan picked.
    Records scan_until(const std::function<bool(const ConnectionRecord&)>& mine,
                       const Records& want);

    std::string links_;
};

} // namespace velquor::test
