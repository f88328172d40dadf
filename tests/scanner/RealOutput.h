#pragma once

#include "ExpectedRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace velquor::test {

// Output of the real ss and netstat over one set of loopback sockets: java (pid 30006)
// listening on 7657 without accepting, on 4444, on UDP 7655 and on ::1; a client named
// velquor-long-process-name (30021) and one started as ./java (30023); then the
// TIME-WAIT ends left once the clients were gone. Their forms that hand-written lines
// lacked: the pending connection counted in a listener's Recv-Q, and ss's backlog in
// its Send-Q; the accepted-but-unclaimed socket with no process; ss's "tcp" netid and
// brackets for IPv6 against netstat's "tcp6" and bare "::1:port"; comm cut to 15
// characters by ss; netstat's "<pid>/<name>" cut to 19 and argv[0] shown as written
// when it is not a full path ("./java", which the java rule then does not match);
// blanks padding the end of ss's lines.
inline Expected rec(const char* proto, std::int64_t recv_q, std::int64_t send_q,
                    const char* local_ip, std::int64_t local_port, const char* remote_ip,
                    std::int64_t remote_port, const char* state, std::optional<std::int64_t> pid,
                    std::optional<std::string> name, const char* classification) {
    return {proto,       recv_q, send_q, local_ip,        local_port,    remote_ip,
            remote_port, state,  pid,    std::move(name), classification};
}

inline const char* const HOST = "127.250.0.1";
inline const char* const LONG = "127.250.0.2";
inline const char* const REL = "127.250.0.3";

inline const std::vector<FixtureRow> SS_REAL = {
    // java, but 7655 is no hinted port and below 10000.
    {rec("udp", 0, 0, HOST, 7655, "0.0.0.0", 0, "UNCONN", 30006, "java", "unknown"), false},
    // java, but a UDP port of 49507 and no peer: kept by the java rule.
    {rec("udp", 0, 0, "::1", 49507, "::", 0, "UNCONN", 30006, "java", "unknown"), true},
    {rec("tcp", 1, 16, HOST, 7657, "0.0.0.0", 0, "LISTEN", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 16, HOST, 4444, "0.0.0.0", 0, "LISTEN", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 0, REL, 35481, HOST, 4444, "ESTAB", 30023, "java", "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 4444, REL, 35481, "ESTAB", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 7657, LONG, 52469, "ESTAB", {}, {}, "i2p_likely"), true},
    {rec("tcp", 0, 0, LONG, 52469, HOST, 7657, "ESTAB", 30021, "velquor-long-pr", "i2p_likely"),
     true},
    {rec("tcp", 0, 0, LONG, 43885, HOST, 4444, "ESTAB", 30021, "velquor-long-pr", "i2p_likely"),
     true},
    {rec("tcp", 0, 0, HOST, 4444, LONG, 43885, "ESTAB", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 16, "::1", 39747, "::", 0, "LISTEN", 30006, "java", "listener"), true},
    {rec("tcp", 0, 0, "::1", 39747, "::1", 45589, "ESTAB", 30006, "java", "unknown"), true},
    // Not java, and no hinted port.
    {rec("tcp", 0, 0, "::1", 45589, "::1", 39747, "ESTAB", 30021, "velquor-long-pr", "unknown"),
     false},
    {rec("tcp", 0, 0, REL, 35481, HOST, 4444, "TIME-WAIT", {}, {}, "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 4444, LONG, 43885, "TIME-WAIT", {}, {}, "i2p_likely"), true},
    {rec("tcp", 0, 0, "::1", 39747, "::1", 45589, "TIME-WAIT", {}, {}, "unknown"), false},
};

inline const std::vector<FixtureRow> NETSTAT_REAL = {
    {rec("tcp", 1, 0, HOST, 7657, "0.0.0.0", 0, "LISTEN", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 4444, "0.0.0.0", 0, "LISTEN", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 0, REL, 35481, HOST, 4444, "ESTABLISHED", 30023, "./java", "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 4444, REL, 35481, "ESTABLISHED", 30006, "java", "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 7657, LONG, 52469, "ESTABLISHED", {}, {}, "i2p_likely"), true},
    {rec("tcp", 0, 0, LONG, 52469, HOST, 7657, "ESTABLISHED", 30021, "velquor-long-", "i2p_likely"),
     true},
    {rec("tcp", 0, 0, LONG, 43885, HOST, 4444, "ESTABLISHED", 30021, "velquor-long-", "i2p_likely"),
     true},
    {rec("tcp", 0, 0, HOST, 4444, LONG, 43885, "ESTABLISHED", 30006, "java", "i2p_likely"), true},
    {rec("tcp6", 0, 0, "::1", 39747, "::", 0, "LISTEN", 30006, "java", "listener"), true},
    {rec("tcp6", 0, 0, "::1", 39747, "::1", 45589, "ESTABLISHED", 30006, "java", "unknown"), true},
    {rec("tcp6", 0, 0, "::1", 45589, "::1", 39747, "ESTABLISHED", 30021, "velquor-long-",
         "unknown"),
     false},
    {rec("tcp", 0, 0, REL, 35481, HOST, 4444, "TIME_WAIT", {}, {}, "i2p_likely"), true},
    {rec("tcp", 0, 0, HOST, 4444, LONG, 43885, "TIME_WAIT", {}, {}, "i2p_likely"), true},
    {rec("tcp6", 0, 0, "::1", 39747, "::1", 45589, "TIME_WAIT", {}, {}, "unknown"), false},
};

} // namespace velquor::test
