/*
 * Times one append to an event log already holding DEFAULT_MAX_ITEMS records, against an unsynced
 * raw rewrite of the same log's bytes. Each benchmark reports the size of the file it writes.
 */
#include "BenchDocuments.h"

#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
namespace json = boost::json;
using namespace velquor;
using namespace velquor::bench;

void BM_EventLogAppendAtCap(benchmark::State& state) {
    const std::string path = bench_dir() + "/append/events.json";
    // Seeds the file at the cap, so every timed append meets a full log.
    save_json(path, event_log(static_cast<int>(DEFAULT_MAX_ITEMS)));
    std::vector<json::value> items;
    for (int i = 0; i < 64; ++i)
        items.emplace_back(event_record(30000 + i).to_json());
    // The first append after start reads the log; the steady state is what the scans see.
    append_json_array(path, items[0]);
    std::size_t next = 1;
    // next begins at 1, so timed iteration k appends items[(k + 1) % 64], cycling through 64
    // prepared records.
    for (auto _ : state)
        append_json_array(path, items[next++ % items.size()]);
    // Read after the loop, this is the file's steady-state size.
    state.counters["file_bytes"] = static_cast<double>(test::read_file(path).size());
}
BENCHMARK(BM_EventLogAppendAtCap)->Unit(benchmark::kMillisecond);

void BM_RawRewriteAtCap(benchmark::State& state) {
    const std::string bytes = json_text(event_log(static_cast<int>(DEFAULT_MAX_ITEMS)));
    const std::string path = bench_dir() + "/raw-cap.json";
    for (auto _ : state)
        raw_rewrite(path, bytes, false);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RawRewriteAtCap)->Unit(benchmark::kMillisecond);

} // namespace
