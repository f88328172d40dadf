#include "BenchDocuments.h"
#include "RouterConnections.h"
#include "engine/RecordsIndex.h"
#include "records/ConnectionRecord.h"
#include "records/PeerRecord.h"
#include "storage/ArrayFileCache.h"
#include "storage/DocumentFiles.h"
#include "storage/JSONStore.h"
#include "support/TempHome.h"
#include "system/HeapPolicy.h"
#include "views/ConnectionRows.h"
#include "views/PeerRows.h"

#include <benchmark/benchmark.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdio>
#include <malloc.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace json = boost::json;
using namespace velquor;

constexpr int PEERS = 50000;

using bench::resident_bytes;

double heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// A peer as a long-running router leaves it: two states, a few ports each side.
json::object peer_object(int i) {
    PeerRecord p;
    p.ip = std::to_string(10 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256) + ".7";
    p.first_seen = "2026-03-01T10:00:00.123456+00:00";
    p.last_seen = "2026-12-17T05:" + std::to_string(10 + i % 50) + ":00.654321+00:00";
    p.states = {"ESTAB", "TIME-WAIT"};
    p.local_ports = {40000 + i % 20000, 7654};
    p.remote_ports = {12000 + i % 30000};
    p.hit_count = 1 + i % 5000;
    p.action = i % 23 ? "observe" : "redirect";
    return p.to_json();
}

// Runs `measure` in a child process with the heap policy of the program, which starts with
// the free heap given back, so that
// what it allocates shows as new resident pages; returns what it wrote back.
template <class Measure> std::vector<double> in_child(Measure measure, std::size_t n) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        use_heap_policy(); // as the program does at start
        ::malloc_trim(0);
        const std::vector<double> out = measure();
        const auto bytes = static_cast<ssize_t>(out.size() * sizeof(double));
        const bool ok = ::write(fds[1], out.data(), static_cast<size_t>(bytes)) == bytes;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<double> out(n);
    const auto want = static_cast<ssize_t>(n * sizeof(double));
    const ssize_t got = ::read(fds[0], out.data(), static_cast<size_t>(want));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != want || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measuring child failed");
    return out;
}

// What holding the peers costs: the store loads the document, the peer view builds its
// rows. Resident memory grown in a child process, per peer, beside the text per peer.
void BM_PeersInMemory50000(benchmark::State& state) {
    test::TempHome::wipe();
    ensure_dirs();
    {
        json::object peers;
        peers.reserve(PEERS);
        for (int i = 0; i < PEERS; ++i) {
            json::object p = peer_object(i);
            const std::string ip(p.at("ip").as_string());
            peers.emplace(ip, std::move(p));
        }
        save_json(paths().PEERS_PATH, peers);
    }
    const double document = static_cast<double>(test::read_file(paths().PEERS_PATH).size());
    std::vector<double> m;
    for (auto _ : state) {
        m = in_child(
            [] {
                const double rss = resident_bytes();
                const double heap = heap_in_use();
                JSONStore store;
                const PeerRows rows = peer_rows(store.peers);
                if (rows.size() != PEERS)
                    ::_exit(2);
                return std::vector<double>{resident_bytes() - rss, heap_in_use() - heap};
            },
            2);
    }
    state.counters["resident_bytes_per_peer"] = m[0] / PEERS;
    state.counters["heap_bytes_per_peer"] = m[1] / PEERS;
    state.counters["document_bytes_per_peer"] = document / PEERS;
}
BENCHMARK(BM_PeersInMemory50000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What one save of the 50,000-peer document leaves behind: resident memory after it
// against before it, in a fresh process of this program that has built the document
// and never saved (a forked child would count the parent's pages it happens to touch).
// A buffer kept for good after the save would show here, in every thread that ever saved.
void BM_SavePeers50000Resident(benchmark::State& state) {
    const std::string path = bench::bench_dir() + "/resident-peers.json";
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe " +
                                bench::RESIDENT_AFTER_SAVE + " '" + path + "'";
    double before = 0, after = 0;
    for (auto _ : state) {
        FILE* out = ::popen(command.c_str(), "r");
        if (!out)
            throw std::runtime_error("popen failed");
        const bool read = std::fscanf(out, "%lf %lf", &before, &after) == 2;
        if (::pclose(out) != 0 || !read)
            throw std::runtime_error("the measuring process failed");
    }
    state.counters["resident_MB_before"] = before / 1e6;
    state.counters["resident_MB_grown"] = (after - before) / 1e6;
}
BENCHMARK(BM_SavePeers50000Resident)->Unit(benchmark::kMillisecond)->Iterations(3);

// The event log's cache after the first append at the cap (which reads the log): the
// bytes it holds against the file's size; the time is that of the first append.
void BM_EventLogCacheAtCap(benchmark::State& state) {
    const std::string dir = test::make_temp_dir("velquor-bench-");
    const std::string path = dir + "/events.json";
    {
        json::array log;
        for (int i = 0; i < static_cast<int>(DEFAULT_MAX_ITEMS); ++i)
            log.emplace_back(bench::event_record(i).to_json());
        save_json(path, log);
    }
    const json::value item = bench::event_record(99999).to_json();
    ArrayFileCache& cache = ArrayFileCache::instance();
    for (auto _ : state) {
        state.PauseTiming();
        cache.forget(path);
        state.ResumeTiming();
        append_json_array(path, item);
    }
    const double file = static_cast<double>(test::read_file(path).size());
    state.counters["file_bytes"] = file;
    state.counters["cache_bytes_per_file_byte"] =
        static_cast<double>(cache.bytes_held(path)) / file;
    cache.forget(path);
    test::remove_tree(dir);
}
BENCHMARK(BM_EventLogCacheAtCap)->Unit(benchmark::kMillisecond)->Iterations(3);

// A view that hears nothing: only the rows' memory counts here.
class Unheard : public ConnectionRows::Listener {
    void rows_about_to_be_removed(std::size_t, std::size_t) override {}
    void rows_removed() override {}
    void rows_about_to_be_inserted(std::size_t, std::size_t) override {}
    void rows_inserted() override {}
    void row_changed(std::size_t) override {}
    void about_to_reset() override {}
    void reset_done() override {}
};

// What a million connection keys cost, as a busy router leaves them after days: resident
// memory grown in a child process per record, for the records index and for the copy that
// the connection view keeps of it.
void BM_IndexMemory1M(benchmark::State& state) {
    constexpr long long RECORDS = 1000000;
    std::vector<double> m;
    for (auto _ : state) {
        m = in_child(
            [] {
                const double before = resident_bytes();
                RecordsIndex index;
                for (long long i = 0; i < RECORDS; ++i)
                    index.file(bench::router_connection(i, bench::BENCH_EPOCH_MICROS + 7 * i));
                const double indexed = resident_bytes();
                ConnectionRows rows;
                Unheard view;
                rows.apply(rows.collect(index), view);
                ::malloc_trim(0);
                const double shown = resident_bytes();
                if (index.size() != RECORDS || rows.size() != RECORDS)
                    ::_exit(2);
                return std::vector<double>{indexed - before, shown - indexed};
            },
            2);
    }
    state.counters["index_bytes_per_record"] = m[0] / RECORDS;
    state.counters["view_bytes_per_record"] = m[1] / RECORDS;
}
BENCHMARK(BM_IndexMemory1M)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

namespace velquor::bench {

int resident_after_save(const char* path) {
    use_heap_policy();                               // as the program does at start
    const json::value peers = peers_document(PEERS); // as the store holds it: not copied
    const double before = resident_bytes();
    save_json(path, peers);
    std::printf("%.0f %.0f\n", before, resident_bytes());
    return 0;
}

} // namespace velquor::bench
