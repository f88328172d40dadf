// The whole scan against the real `ss` over 10,000 loopback sockets that this program
// holds itself: scan() with every record kept, scan() keeping none, and a bare run of the
// same tool that only reads its output. Compare the real times within one run.
#include "LoopbackPairs.h"
#include "scanner/ConnectionScanner.h"
#include "system/UniqueFd.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using velquor::UniqueFd;

constexpr int PAIRS = velquor::bench::LoopbackPairs::PAIRS;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void hold_sockets() {
    velquor::bench::LoopbackPairs::hold();
}

// `ss -H -tupan` from the search path, its output read to the end and dropped: what no
// scan can go below.
std::size_t bare_ss_run() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail("pipe");
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    char* argv[] = {const_cast<char*>("ss"), const_cast<char*>("-H"), const_cast<char*>("-tupan"),
                    nullptr};
    pid_t pid = -1;
    const int err = ::posix_spawnp(&pid, "ss", &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        errno = err;
        fail("starting ss");
    }
    write_end.reset();
    static char buf[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return total;
}

void BM_BareSsRun10000Sockets(benchmark::State& state) {
    hold_sockets();
    for (auto _ : state) {
        const std::size_t bytes = bare_ss_run();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BareSsRun10000Sockets)->UseRealTime()->Unit(benchmark::kMillisecond);

void scan_end_to_end(benchmark::State& state, bool only_i2p) {
    hold_sockets();
    const velquor::ConnectionScanner scanner(only_i2p);
    std::size_t records = 0;
    for (auto _ : state) {
        const auto got = scanner.scan();
        records = got.size();
        benchmark::DoNotOptimize(got.data());
    }
    if (!only_i2p && records < 2 * PAIRS)
        state.SkipWithError("the scan did not list this program's own sockets");
    state.counters["records"] = static_cast<double>(records);
}

void BM_ScanEveryRecordKept10000Sockets(benchmark::State& state) {
    scan_end_to_end(state, false);
}
BENCHMARK(BM_ScanEveryRecordKept10000Sockets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScanOnlyI2p10000Sockets(benchmark::State& state) {
    scan_end_to_end(state, true);
}
BENCHMARK(BM_ScanOnlyI2p10000Sockets)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
