#include "BenchDocuments.h"

#include "storage/DocumentFiles.h"
#include "storage/JSONStore.h"
#include "support/FsCalls.h"
#include "support/TempHome.h"

#include <benchmark/benchmark.h>

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

using velquor::ConnectionRecord;
using velquor::JSONStore;
using velquor::bench::peers_document;

namespace {

// The store's constructor creates the data tree: keep it out of the real home.
void use_temp_home() {
    if (velquor::test::TempHome::path().empty())
        velquor::test::TempHome::install();
}

// 1000 records on 500 addresses that the document does not hold yet: each address is
// added as a new peer, then merged into once more.
std::vector<ConnectionRecord> records() {
    std::vector<ConnectionRecord> recs;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 500; ++i) {
            ConnectionRecord r;
            r.proto = "tcp";
            r.local_ip = "192.0.2.10";
            r.local_port = 40000 + i;
            r.remote_ip = "198.51." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            r.remote_port = 7654;
            r.state = "ESTAB";
            r.pid = 812;
            r.process_name = "java";
            r.observed_at = "2024-05-01T10:00:0" + std::to_string(round) + ".5+00:00";
            r.classification = "i2p_likely";
            r.action = "observe";
            recs.push_back(r);
        }
    }
    return recs;
}

void update_peers_into(benchmark::State& st, int existing) {
    use_temp_home();
    velquor::test::TempHome::wipe();
    JSONStore store;
    store.peers = peers_document(existing);
    const std::vector<ConnectionRecord> recs = records();
    for (auto _ : st) {
        for (const auto& r : recs)
            benchmark::DoNotOptimize(store.update_peer(r));
        st.PauseTiming();
        // Drop the added peers, newest first, so erase moves no other member.
        auto& peers = store.peers.get_object();
        for (int i = 499; i >= 0; --i)
            peers.erase(recs[i].remote_ip);
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(recs.size()));
}

void BM_UpdatePeerInto50000(benchmark::State& st) {
    update_peers_into(st, 50000);
}
void BM_UpdatePeerIntoEmpty(benchmark::State& st) {
    update_peers_into(st, 0);
}

// The five documents with the peers document at 50,000 peers. Synced is what every save
// does; without the syncs is what a killed process would need, so the ratio is the price
// of surviving a power cut, paid to the disk.
void persist_all(benchmark::State& st, bool synced) {
    use_temp_home();
    velquor::test::TempHome::wipe();
    JSONStore store;
    store.peers = peers_document(50000);
    std::optional<velquor::test::FsCallsOverride> no_sync;
    if (!synced) {
        no_sync.emplace();
        no_sync->calls().fdatasync = [](int) { return 0; };
        no_sync->calls().fsync = [](int) { return 0; };
    }
    for (auto _ : st)
        store.persist_all();
    st.counters["peers_bytes"] =
        static_cast<double>(velquor::test::read_file(velquor::paths().PEERS_PATH).size());
}

void BM_PersistAll(benchmark::State& st) {
    persist_all(st, false);
}
void BM_PersistAllSynced(benchmark::State& st) {
    persist_all(st, true);
}

} // namespace

BENCHMARK(BM_PersistAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersistAllSynced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdatePeerInto50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatePeerIntoEmpty)->Unit(benchmark::kMicrosecond);
