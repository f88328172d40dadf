/*
 * Builds deterministic benchmark inputs from a counter: connection records, an event log of them
 * and a peers object keyed by address, so every run sees the same data. It also offers a
 * lower-bound file save (write a temporary file, then rename it over the target, with optional
 * syncs) and the process's resident memory read from /proc. The benchmark folder is created on the
 * first call to bench_dir and removed when static objects are destroyed at exit.
 */
#include "BenchDocuments.h"

#include "records/PeerRecord.h"
#include "records/Timestamp.h"
#include "support/TempHome.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace velquor::bench {
namespace json = boost::json;

namespace {

// The folder is made when the object is built and its whole tree is removed in the destructor.
struct BenchDir {
    std::string path = test::make_temp_dir("velquor-bench-");
    ~BenchDir() { test::remove_tree(path); }
};

std::string address(int i) {
    return std::to_string(10 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256) + ".1";
}

} // namespace

// A function-local static, so the folder is made on the first call only and shared by every later
// caller.
const std::string& bench_dir() {
    static BenchDir dir;
    return dir.path;
}

ConnectionRecord event_record(int i) {
    using namespace std::chrono;
    // Each record is 1.234567 s after the previous one, e.g. i=2 adds 2,469,134 µs; the LL keeps
    // i*1234567 from overflowing int.
    const auto t = system_clock::time_point(seconds(1'717'000'000)) + microseconds(i * 1'234'567LL);
    ConnectionRecord r;
    r.proto = i % 7 == 0 ? "udp" : "tcp";
    r.recv_q = i % 11 == 0 ? 512 : 0;
    r.send_q = 0;
    r.local_ip = "192.168.1.23";
    r.local_port = 20000 + i % 40000;
    r.remote_ip = "198.51." + std::to_string(i % 200) + "." + std::to_string(1 + i % 250);
    r.remote_port = 7654 + i % 5;
    r.state = i % 13 == 0 ? "TIME-WAIT" : "ESTAB";
    // Every ninth record (i=0, 9, 18…) keeps pid and process_name unset.
    if (i % 9 != 0) {
        r.pid = 812 + i % 5;
        r.process_name = "java";
    }
    r.observed_at = utc_iso(t);
    r.classification = "i2p_likely";
    r.action = i % 17 == 0 ? "block" : "observe";
    return r;
}

json::array event_log(int n) {
    json::array a;
    a.reserve(static_cast<std::size_t>(n));
    // Index order with increasing timestamps makes the log oldest first.
    for (int i = 0; i < n; ++i)
        a.emplace_back(event_record(i).to_json());
    return a;
}

json::object peers_document(int n) {
    json::object peers;
    peers.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        PeerRecord p;
        p.ip = address(i);
        p.first_seen = p.last_seen = "2024-05-01T10:00:00.123456+00:00";
        p.states = {"ESTAB", "TIME-WAIT"};
        p.local_ports = {7654, 4444};
        p.remote_ports = {34000 + i % 1000};
        p.hit_count = 3;
        p.action = "observe";
        // Keys are the distinct addresses from address(), so no emplace collides.
        peers.emplace(p.ip, p.to_json());
    }
    return peers;
}

void raw_rewrite(const std::string& path, std::string_view bytes, bool synced) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot open " + tmp);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may store fewer bytes than asked, so the loop resumes from `done` until all are
        // written.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            throw std::runtime_error("cannot write " + tmp);
        done += static_cast<std::size_t>(n);
    }
    // Data reaches the disk before the rename makes the new file visible under `path`.
    if (synced && ::fdatasync(fd) != 0)
        throw std::runtime_error("cannot sync " + tmp);
    if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path);
    if (!synced)
        return;
    // The directory is synced after the rename so the new directory entry itself is durable.
    const std::string dir = path.substr(0, path.rfind('/'));
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0)
        ::close(dfd);
    if (!ok)
        throw std::runtime_error("cannot sync " + dir);
}

// The second field of statm is resident pages; if the file cannot be read, `resident` stays 0 and
// so does the result.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

} // namespace velquor::bench
