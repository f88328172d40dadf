/*
 * Times the scanner's line parser on 10,000 recorded ss lines beside a baseline that only strips
 * and splits the same lines into columns, both in one run so their per-line costs can be compared.
 * recorded_ss_lines builds the input once, outside the timed loop, and report_per_line turns each
 * benchmark's timing into lines per second and seconds per line.
 */
#include "scanner/ConnectionScanner.h"
#include "support/FakeTool.h"
#include "text/WhiteSpace.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr std::size_t LINES = 10000;

// The recorded ss lines, repeated to `count` lines.
std::vector<std::string> recorded_ss_lines(std::size_t count) {
    const std::string text = velquor::test::test_data("ss_netid.txt");
    std::vector<std::string> recorded;
    std::size_t start = 0;
    // Splits the recorded text at newlines. A last line without a newline ends at the text's end,
    // and start then passes the size, which stops the loop.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines, such as those between two adjacent newlines, are not kept.
        if (end > start)
            recorded.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(recorded[i % recorded.size()]);
    return lines;
}

void report_per_line(benchmark::State& state) {
    // Each iteration goes through all LINES lines, so items are iterations times 10,000.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LINES));
    // Seconds per line, printed with an SI prefix (n for nanoseconds).
    state.counters["per_line"] = benchmark::Counter(static_cast<double>(LINES),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_ParseSsLines10000(benchmark::State& state) {
    const velquor::ConnectionScanner scanner;
    const std::vector<std::string> lines = recorded_ss_lines(LINES);
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // Keeps the parsed record alive so the compiler cannot drop the parse.
            auto rec = scanner._parse_ss_line(line);
            benchmark::DoNotOptimize(rec);
        }
    }
    report_per_line(state);
}
BENCHMARK(BM_ParseSsLines10000);

// Baseline in the same run: only cutting the same lines into their columns.
void BM_SplitSsColumns10000(benchmark::State& state) {
    const std::vector<std::string> lines = recorded_ss_lines(LINES);
    std::array<std::string_view, 7> fields;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            const std::size_t n =
                velquor::split_space(velquor::strip_space(line), fields.data(), 6);
            // Both the count and the field array are marked used, so the strip and split are not
            // optimised away.
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(fields);
        }
    }
    report_per_line(state);
}
BENCHMARK(BM_SplitSsColumns10000);

} // namespace
