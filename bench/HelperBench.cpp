// The listing through the privileged helper against a bare run of the same tool, over
// 10,000 loopback sockets that this program holds itself: the helper's own cost is one
// more program started and its checks, on top of what `ss` costs. Compare the real times
// within one run.
#include "scanner/ConnectionScanner.h"
#include "system/PrivilegedHelper.h"
#include "system/ToolRunner.h"
#include "system/UniqueFd.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velquor::UniqueFd;

constexpr int PAIRS = 5000;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// 5,000 connected loopback pairs (both ends here), opened once for the whole program.
class LoopbackPairs {
  public:
    LoopbackPairs() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t wanted = 2 * PAIRS + 256;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            if (limit.rlim_max < wanted)
                limit.rlim_max = wanted; // root may raise the hard limit too
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                fail("raising the open file limit to " + std::to_string(wanted));
        }
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (listener.get() < 0 ||
            ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
            ::listen(listener.get(), 4096) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            fail("listening on loopback");
        for (int i = 0; i < PAIRS; ++i) {
            UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (client.get() < 0 ||
                ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                fail("connecting pair " + std::to_string(i));
            UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (server.get() < 0)
                fail("accepting pair " + std::to_string(i));
            fds_.push_back(std::move(client));
            fds_.push_back(std::move(server));
        }
    }

  private:
    std::vector<UniqueFd> fds_;
};

void hold_sockets() {
    static const LoopbackPairs pairs;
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
