#pragma once

#include "records/ConnectionRecord.h"
#include "records/Timestamp.h"

#include <string>

namespace velquor::bench {

// Connection number i of a busy router: 2,000 peers, a fresh local port for each new
// connection, seen at the given moment.
inline ConnectionRecord router_connection(long long i, long long micros) {
    const long long peer = i % 2000;
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = 1024 + (i / 2000) % 60000;
    r.remote_ip = "198.51." + std::to_string(peer / 250) + "." + std::to_string(peer % 250 + 1);
    r.remote_port = 7654;
    r.state = i % 7 ? "ESTAB" : "TIME-WAIT";
    r.pid = 812;
    r.process_name = "java";
    r.observed_at = utc_iso_of_micros(micros);
    r.classification = "i2p_likely";
    r.action = i % 50 ? "observe" : "block";
    return r;
}

// 2026-12-17T00:00:00Z, where the benchmarks' clock starts.
inline constexpr long long BENCH_EPOCH_MICROS = 1797465600LL * 1000000;

} // namespace velquor::bench
