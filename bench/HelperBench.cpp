// The listing through the privileged helper against a bare run of the same tool, over
// 10,000 loopback sockets that this program holds itself: the helper's own cost is one
// more program started and its checks, on top of what `ss` costs. Compare the real times
// within one run.
#include "LoopbackPairs.h"
#include "scanner/ConnectionScanner.h"
#include "system/PrivilegedHelper.h"
#include "system/ToolRunner.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace {

constexpr int PAIRS = velquor::bench::LoopbackPairs::PAIRS;

void hold_sockets() {
    velquor::bench::LoopbackPairs::hold();
}

// The helper of this build, taken as a user's program would take the installed one.
velquor::PrivilegedHelper build_helper() {
    velquor::PrivilegedHelper helper(VELQUOR_HELPER_PROGRAM);
    helper.running_as_root = [] { return false; };
    return helper;
}

void check_listing(benchmark::State& state, const std::optional<std::string>& out) {
    // Two lines of at least 40 bytes for each pair.
    if (!out || out->size() < 2 * PAIRS * 40)
        state.SkipWithError("the listing does not hold this program's sockets");
    state.counters["bytes"] = out ? static_cast<double>(out->size()) : 0;
}

void BM_SsBare10000Sockets(benchmark::State& state) {
    hold_sockets();
    std::optional<std::string> out;
    for (auto _ : state)
        out = velquor::run_tool({"ss", "-H", "-tupan"}, velquor::TOOL_TIMEOUT);
    check_listing(state, out);
}
BENCHMARK(BM_SsBare10000Sockets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SsThroughHelper10000Sockets(benchmark::State& state) {
    hold_sockets();
    const velquor::PrivilegedHelper helper = build_helper();
    std::optional<std::string> out;
    for (auto _ : state)
        out = helper.list("ss", velquor::TOOL_TIMEOUT);
    check_listing(state, out);
}
BENCHMARK(BM_SsThroughHelper10000Sockets)->UseRealTime()->Unit(benchmark::kMillisecond);

// The scanner's whole scan through the helper, every record kept.
void BM_ScanThroughHelper10000Sockets(benchmark::State& state) {
    hold_sockets();
    const velquor::PrivilegedHelper helper = build_helper();
    velquor::ConnectionScanner scanner(false);
    scanner.helper = &helper;
    std::size_t records = 0;
    for (auto _ : state) {
        const auto got = scanner.scan();
        records = got.size();
        benchmark::DoNotOptimize(got.data());
    }
    if (records < 2 * PAIRS)
        state.SkipWithError("the scan did not list this program's own sockets");
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ScanThroughHelper10000Sockets)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
