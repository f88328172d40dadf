#include "engine/MonitorEngine.h"
#include "storage/DocumentFiles.h"
#include "support/FakeTool.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>
#include <boost/json/array.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace {
namespace json = boost::json;
using namespace velquor;

constexpr int RECORDS = 1000;

// Java on 1000 sockets to 1000 peers on an I2P port, as `ss -H -tupan` prints them.
std::string ss_line(int i) {
    return "tcp   ESTAB 0      0    192.0.2.10:" + std::to_string(20000 + i) + "   198.51." +
           std::to_string(i / 250) + "." + std::to_string(1 + i % 250) +
           ":7654   users:((\"java\",pid=812,fd=" + std::to_string(100 + i) + "))";
}

// The event log at its cap, made of the very records the scans append, so that its size
// stays put while the benchmark runs.
json::array capped_event_log() {
    const ConnectionScanner parser;
    json::array log;
    log.reserve(DEFAULT_MAX_ITEMS);
    for (std::size_t i = 0; i < DEFAULT_MAX_ITEMS; ++i) {
        auto rec = parser._parse_ss_line(ss_line(static_cast<int>(i % RECORDS)));
        if (!rec)
            throw std::logic_error("the benchmark's ss line does not parse");
        rec->action = "observe";
        log.emplace_back(rec->to_json());
    }
    return log;
}

// One scan cycle per iteration, reported per record: each record's event goes to the
// capped log, so compare a record's time with BM_RawRewriteAtCap.
void BM_ScanCycle1000(benchmark::State& state) {
    test::TempHome::wipe();
    const json::array log = capped_event_log();
    save_json(paths().EVENTS_PATH, log);
    // The first append after start reads the log; the steady state is what scans see.
    append_json_array(paths().EVENTS_PATH, log.back());

    std::string output;
    for (int i = 0; i < RECORDS; ++i)
        output += ss_line(i) + "\n";
    test::FakeTool tool;
    tool.install("ss", output);
    auto engine = std::make_unique<MonitorEngine>();

    for (auto _ : state) {
        engine->scan_once();
        state.PauseTiming();
        std::int64_t count = -1;
        while (auto e = engine->ui_queue.try_take())
            if (e->kind == "scan_complete")
                count = std::get<std::int64_t>(e->payload);
            else
                state.SkipWithError("unexpected event");
        if (count != RECORDS)
            state.SkipWithError("the cycle did not process every record");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
    state.counters["per_record"] = benchmark::Counter(
        RECORDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["file_bytes"] =
        static_cast<double>(test::read_file(paths().EVENTS_PATH).size());
}
BENCHMARK(BM_ScanCycle1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
