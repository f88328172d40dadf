#include "BenchWindow.h"
#include "ui/EventLogModel.h"
#include "ui/MainWindow.h"
#include "ui/VelquorApp.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>

using namespace velquor;
using velquor::bench::qt_app;
namespace json = boost::json;

namespace {

constexpr int RECORDS = 100000;
constexpr int PEERS = 50000;

ConnectionRecord record(long long i) {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = 20000 + i % 30000;
    r.remote_ip = "198.51." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250);
    r.remote_port = 7654;
    r.state = i % 3 ? "ESTAB" : "TIME-WAIT";
    r.pid = 812;
    r.process_name = "java";
    char stamp[64];
    // Shuffled stamps so that the sort has work to do.
    std::snprintf(stamp, sizeof stamp, "2026-12-17T01:%02lld:%02lld.%06lld+00:00", (i * 7919) % 60,
                  (i * 104729) % 60, (i * 31) % 1000000);
    r.observed_at = stamp;
    r.classification = "i2p_likely";
    r.action = "observe";
    return r;
}

json::object peer_object(int i) {
    PeerRecord p;
    p.ip = "203.0." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250) + "." +
           std::to_string(i);
    p.first_seen = p.last_seen = "2026-12-17T01:00:" + std::to_string(10 + i % 50) + "+00:00";
    p.states = {"ESTAB"};
    p.local_ports = {20000};
    p.remote_ports = {7654};
    p.hit_count = i % 97;
    p.action = i % 11 ? "observe" : "block";
    p.blocked = i % 11 == 0;
    return p.to_json();
}

struct Fixture {
    MainWindow* root = nullptr;
    VelquorApp* app = nullptr;
    Fixture() {
        qt_app();
        root = new MainWindow;
        app = new VelquorApp(root);
        json::object peers;
        for (int i = 0; i < RECORDS; ++i) {
            ConnectionRecord r = record(i);
            app->records_index.file(r);
        }
        for (int i = 0; i < PEERS; ++i) {
            json::object p = peer_object(i);
            const std::string ip(p.at("ip").as_string());
            peers.emplace(ip, std::move(p));
        }
        app->store.peers = std::move(peers);
    }
};

Fixture& fixture() {
    static Fixture f; // lives to the end: a window is torn down with the application
    return f;
}

void BM_RefreshViews100k(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.app->apply_filter();
        f.app->refresh_peer_tree();
    }
    state.counters["records"] = static_cast<double>(f.app->records_index.size());
}
BENCHMARK(BM_RefreshViews100k)->Unit(benchmark::kMillisecond);

// The peer view alone, rebuilt from 50,000 peers.
void BM_RefreshPeerView50000(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        f.app->refresh_peer_tree();
}
BENCHMARK(BM_RefreshPeerView50000)->Unit(benchmark::kMillisecond);

// The event log view at its cap: each new line on top pushes out the oldest.
void BM_EventLogLines500(benchmark::State& state) {
    Fixture& f = fixture();
    const QString line = QStringLiteral("198.51.100.7: block policy logged only");
    for (auto _ : state)
        for (int i = 0; i < EventLogModel::MAX_ROWS; ++i)
            f.app->log_ui(line);
}
BENCHMARK(BM_EventLogLines500)->Unit(benchmark::kMillisecond);

void BM_CopySortBaseline100k(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The records copied out and sorted by their stamps: what a rebuild of the
        // connection view from scratch has to do at least.
        std::vector<ConnectionRecord> rows;
        rows.reserve(f.app->records_index.size());
        for (std::size_t i = 0; i < f.app->records_index.size(); ++i)
            rows.push_back(f.app->records_index.record(i));
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.observed_at > b.observed_at;
        });
        // The peers' sort keys copied out once, then sorted stably: the least any
        // rebuild of the peer view has to do.
        struct Key {
            bool blocked;
            std::int64_t hits;
            std::string last_seen;
        };
        std::vector<Key> peers;
        peers.reserve(PEERS);
        for (const auto& m : f.app->store.peers.as_object()) {
            const json::object& o = m.value().as_object();
            peers.push_back({o.at("blocked").as_bool(), o.at("hit_count").as_int64(),
                             std::string(o.at("last_seen").as_string())});
        }
        std::stable_sort(peers.begin(), peers.end(), [](const Key& a, const Key& b) {
            if (a.blocked != b.blocked)
                return a.blocked;
            if (a.hits != b.hits)
                return a.hits > b.hits;
            return a.last_seen > b.last_seen;
        });
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(peers.data());
    }
}
BENCHMARK(BM_CopySortBaseline100k)->Unit(benchmark::kMillisecond);

} // namespace
