// The connection view over an index that grows with the uptime: the refresh after a scan
// against the index's size, and a filter change over a million records against a bare
// search of the same texts, with the longest time the window's thread was kept from its
// events.
#include "BenchWindow.h"
#include "RouterConnections.h"
#include "ui/ConnectionTableModel.h"
#include "ui/MainWindow.h"
#include "ui/VelquorApp.h"
#include "views/ConnectionFilter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace velquor;
using velquor::bench::BENCH_EPOCH_MICROS;
using velquor::bench::qt_app;
using velquor::bench::router_connection;

namespace {

constexpr int SCAN = 5000;

// The window as the program builds it, shown, over an index of `records` connections, each
// seen once, its view refreshed.
struct Window {
    MainWindow* root = nullptr;
    VelquorApp* app = nullptr;
    long long next = 0;  // the number of the next new connection
    long long clock = 0; // microseconds after the epoch of the next sighting

    explicit Window(long long records) {
        qt_app();
        root = new MainWindow;
        app = new VelquorApp(root);
        root->show();
        for (; next < records; ++next)
            app->records_index.file(router_connection(next, BENCH_EPOCH_MICROS + clock++));
        app->apply_filter();
        Window::settle();
    }

    // The view lays itself out from a timer and paints from a posted request: three passes
    // of the event loop see it painted.
    static void settle() {
        for (int pass = 0; pass < 3; ++pass)
            QApplication::processEvents();
    }

    // One scan's records as the cycle files them: `seen_again` of them, spread over the
    // scan, are connections that stay open from scan to scan, the rest are new.
    void scan(long long seen_again) {
        std::lock_guard lock(app->state_lock);
        for (long long i = 0; i < SCAN; ++i) {
            const long long known = i * seen_again / SCAN;
            const bool again = known != (i + 1) * seen_again / SCAN;
            const long long number = again ? known : next++;
            app->records_index.file(router_connection(number, BENCH_EPOCH_MICROS + clock++));
        }
    }
};

// One window per use, as the refreshes add to their index. Lives to the end: a window is
// torn down with the application.
Window& window(const std::string& use, long long records) {
    static std::map<std::pair<std::string, long long>, Window*> windows;
    Window*& w = windows[{use, records}];
    if (!w)
        w = new Window(records);
    return *w;
}

// The refresh after a scan of 5,000 records, as the window does it when the scan is
// complete: the connection view follows what the scan filed, and paints. Every new
// connection stays in the index, so a scan of new ones grows it as the run goes on.
void BM_RefreshAfterScan(benchmark::State& state) {
    Window& w = window("refresh " + std::to_string(state.range(1)), state.range(0));
    double indexed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        indexed += static_cast<double>(w.app->records_index.size());
        w.scan(state.range(1));
        state.ResumeTiming();
        w.app->apply_filter();
        Window::settle();
    }
    state.counters["records_before_scan"] = indexed / static_cast<double>(state.iterations());
    state.counters["rows"] = w.app->conn_model->rowCount();
}
// Arguments: records in the index, records of the scan that it has seen before (the rest
// are new connections). A scan of connections seen before leaves the index as it is.
BENCHMARK(BM_RefreshAfterScan)
    ->Args({10000, 0})
    ->Args({1000000, 0})
    ->Args({10000, 1000})
    ->Args({1000000, 1000})
    ->Args({10000, 5000})
    ->Args({1000000, 5000})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

const char* const NEEDLES[] = {"198.51.1.", "time-wait"};

// A filter change over a million records, as a key release in the filter entry makes it,
// until its rows are shown; the longest stretch without a return to the event loop is the
// longest the window kept its operator waiting.
void BM_FilterChange1M(benchmark::State& state) {
    Window& w = window("filter", 1000000);
    double longest = 0;
    std::size_t shown = 0, turn = 0;
    for (auto _ : state) {
        QElapsedTimer slice;
        slice.start();
        w.app->filter_var = QString::fromLatin1(NEEDLES[turn++ % 2]);
        w.app->apply_filter();
        longest = std::max(longest, slice.nsecsElapsed() / 1e6);
        // Until the rows are shown and painted: three passes after the last step.
        for (int after = 0; after < 3; after += !w.app->conn_model->filtering()) {
            slice.start();
            QApplication::processEvents();
            longest = std::max(longest, slice.nsecsElapsed() / 1e6);
        }
        shown += static_cast<std::size_t>(w.app->conn_model->rowCount());
    }
    state.counters["longest_slice_ms"] = longest;
    state.counters["rows_shown"] = static_cast<double>(shown) / static_cast<double>(turn);
}
BENCHMARK(BM_FilterChange1M)->Iterations(10)->Unit(benchmark::kMillisecond);

// The same texts searched for the same needles and nothing else: the six searched fields
// of each record, lower-cased, in one text per record.
void BM_SubstringScan1M(benchmark::State& state) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        out.reserve(1000000);
        for (long long i = 0; i < 1000000; ++i) {
            const ConnectionRecord r = router_connection(i, BENCH_EPOCH_MICROS + i);
            out.push_back(unicode_lower(r.local_ip + '\n' + r.remote_ip + '\n' +
                                        r.process_name.value_or("") + '\n' + r.state + '\n' +
                                        r.classification + '\n' + r.action));
        }
        return out;
    }();
    std::size_t found = 0, turn = 0;
    for (auto _ : state) {
        const std::string needle = NEEDLES[turn++ % 2];
        for (const std::string& text : texts)
            found += text.find(needle) != std::string::npos;
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows_found"] = static_cast<double>(found) / static_cast<double>(turn);
}
BENCHMARK(BM_SubstringScan1M)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
