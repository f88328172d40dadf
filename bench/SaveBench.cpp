// Saving a large document against writing its bytes, like with like: a synced save against
// a synced raw rewrite, a cached save against an unsynced one, for the event log at 20,000
// records and the peers document at 50,000 peers. Making the text alone, in the chunks a
// save makes, shows the part of a save that no rewrite of ready bytes has.
#include "BenchDocuments.h"

#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"

#include <benchmark/benchmark.h>

namespace {
namespace json = boost::json;
using namespace velquor;
using namespace velquor::bench;

const json::value& document(bool peers) {
    static const json::value log = event_log(20000);
    static const json::value peer_doc = peers_document(50000);
    return peers ? peer_doc : log;
}

void save(benchmark::State& state, bool peers, Durability durability) {
    const json::value& doc = document(peers);
    const std::string path = bench_dir() + (peers ? "/save/peers.json" : "/save/events.json");
    for (auto _ : state)
        save_json(path, doc, durability);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(json_text(doc).size()));
}

void raw(benchmark::State& state, bool peers, bool synced) {
    const std::string bytes = json_text(document(peers));
    const std::string path = bench_dir() + (peers ? "/raw-peers.json" : "/raw-save.json");
    for (auto _ : state)
        raw_rewrite(path, bytes, synced);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}

void make_text(benchmark::State& state, bool peers) {
    const json::value& doc = document(peers);
    std::size_t bytes = 0;
    for (auto _ : state)
        write_json_text(doc, [&bytes](std::string_view piece) {
            benchmark::DoNotOptimize(piece.data());
            bytes += piece.size();
        });
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_SaveEventLog20000(benchmark::State& state) {
    save(state, false, Durability::synced);
}
void BM_RawRewrite20000Synced(benchmark::State& state) {
    raw(state, false, true);
}
void BM_SaveEventLog20000Cached(benchmark::State& state) {
    save(state, false, Durability::cached);
}
void BM_RawRewrite20000(benchmark::State& state) {
    raw(state, false, false);
}
void BM_MakeTextEventLog20000(benchmark::State& state) {
    make_text(state, false);
}
void BM_SavePeers50000(benchmark::State& state) {
    save(state, true, Durability::synced);
}
void BM_RawRewritePeers50000Synced(benchmark::State& state) {
    raw(state, true, true);
}
void BM_SavePeers50000Cached(benchmark::State& state) {
    save(state, true, Durability::cached);
}
void BM_RawRewritePeers50000(benchmark::State& state) {
    raw(state, true, false);
}
void BM_MakeTextPeers50000(benchmark::State& state) {
    make_text(state, true);
}

} // namespace

// Each save beside its twin, so that a ratio is read from neighbours in one run.
BENCHMARK(BM_SaveEventLog20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRewrite20000Synced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveEventLog20000Cached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRewrite20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MakeTextEventLog20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePeers50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRewritePeers50000Synced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePeers50000Cached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRewritePeers50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MakeTextPeers50000)->Unit(benchmark::kMillisecond)->UseRealTime();
