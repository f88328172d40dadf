#include "records/ConnectionRecord.h"
#include "records/Timestamp.h"
#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>
#include <boost/json/array.hpp>

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {
namespace json = boost::json;
using namespace velquor;

// Benchmark files live in their own temporary folder, never under the user's home.
struct BenchDir {
    std::string path = test::make_temp_dir("velquor-bench-");
    ~BenchDir() { test::remove_tree(path); }
};

const std::string& bench_dir() {
    static BenchDir dir;
    return dir.path;
}

ConnectionRecord event_record(int i) {
    using namespace std::chrono;
    const auto t = system_clock::time_point(seconds(1'717'000'000)) + microseconds(i * 1'234'567LL);
    ConnectionRecord r;
    r.proto = i % 7 == 0 ? "udp" : "tcp";
    r.recv_q = i % 11 == 0 ? 512 : 0;
    r.send_q = 0;
    r.local_ip = "192.168.1.23";
    r.local_port = 20000 + i % 40000;
    r.remote_ip = "198.51." + std::to_string(i % 200) + "." + std::to_string(1 + i % 250);
    r.remote_port = 7654 + i % 5;
    r.state = i % 13 == 0 ? "TIME-WAIT" : "ESTAB";
    if (i % 9 != 0) {
        r.pid = 812 + i % 5;
        r.process_name = "java";
    }
    r.observed_at = utc_iso(t);
    r.classification = "i2p_likely";
    r.action = i % 17 == 0 ? "block" : "observe";
    return r;
}

json::array event_log(int n) {
    json::array a;
    a.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        a.emplace_back(event_record(i).to_json());
    return a;
}

// The physical limit: the same bytes with a bare write and rename.
void raw_rewrite(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("cannot open " + tmp);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            throw std::runtime_error("cannot write " + tmp);
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path);
}

void BM_SaveEventLog20000(benchmark::State& state) {
    const json::value log = event_log(20000);
    const std::string path = bench_dir() + "/save/events.json";
    for (auto _ : state)
        save_json(path, log);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(json_text(log).size()));
}
BENCHMARK(BM_SaveEventLog20000)->Unit(benchmark::kMillisecond);

void BM_RawRewrite20000(benchmark::State& state) {
    const std::string bytes = json_text(event_log(20000));
    const std::string path = bench_dir() + "/raw-save.json";
    for (auto _ : state)
        raw_rewrite(path, bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_RawRewrite20000)->Unit(benchmark::kMillisecond);

void BM_EventLogAppendAtCap(benchmark::State& state) {
    const std::string path = bench_dir() + "/append/events.json";
    save_json(path, event_log(static_cast<int>(DEFAULT_MAX_ITEMS)));
    std::vector<json::value> items;
    for (int i = 0; i < 64; ++i)
        items.emplace_back(event_record(30000 + i).to_json());
    // The first append after start reads the log; the steady state is what the scans see.
    append_json_array(path, items[0]);
    std::size_t next = 1;
    for (auto _ : state)
        append_json_array(path, items[next++ % items.size()]);
    state.counters["file_bytes"] = static_cast<double>(test::read_file(path).size());
}
BENCHMARK(BM_EventLogAppendAtCap)->Unit(benchmark::kMillisecond);

void BM_RawRewriteAtCap(benchmark::State& state) {
    const std::string bytes = json_text(event_log(static_cast<int>(DEFAULT_MAX_ITEMS)));
    const std::string path = bench_dir() + "/raw-cap.json";
    for (auto _ : state)
        raw_rewrite(path, bytes);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RawRewriteAtCap)->Unit(benchmark::kMillisecond);

} // namespace
