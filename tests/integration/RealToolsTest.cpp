#include "OwnIp.h"
#include "OwnedProcess.h"
#include "engine/EngineHarness.h"

#include "records/Timestamp.h"
#include "scanner/ConnectionScanner.h"
#include "storage/DocumentFiles.h"
#include "support/ChildProcess.h"
#include "support/ListedName.h"
#include "support/Prerequisite.h"
#include "support/PrivateTmpfs.h"
#include "support/TempHome.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velquor::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Records = std::vector<ConnectionRecord>;

// Looked up before main: inside a test the fake tool folder is the whole search path.
const std::optional<std::string> REAL_SS = which("ss");
const std::optional<std::string> REAL_NETSTAT = which("netstat");

// The names the helper runs under: java, an ordinary name, and one longer than what
// netstat's "PID/Program name" column (19 characters) and comm (15) can hold.
const std::string JAVA = "java";
const std::string PLAIN = "velquor-peer";
const std::string LONG = "velquor-long-process-name";

// What each tool prints as the name of a process started as .../<name>: ss the kernel's
// comm, netstat the base name of argv[0] cut so that "<pid>/<name>" fits 19 characters.
std::string listed_name(const std::string& tool, pid_t pid, const std::string& name) {
    return tool == "ss" ? name.substr(0, 15) : netstat_listed_name(pid, name);
}

std::string show(const ConnectionRecord& rec) {
    ConnectionRecord shown = rec;
    shown.observed_at.clear();
    return boost::json::serialize(shown.to_json());
}

Strings shown_sorted(const Records& records) {
    Strings out;
    for (const auto& rec : records)
        out.push_back(show(rec));
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const Strings& lines) {
    std::string out;
    for (const auto& line : lines)
        out += "  " + line + "\n";
    return out;
}

// A record as the scanner must make it of a socket that the kernel reports with these
// ends; the tool decides the words for protocol and state and the wildcard peer.
struct Sock {
    bool v6;
    std::string state; // "LISTEN", "ESTAB" or "UNCONN" in ss's words
    SocketEnds ends;
    pid_t pid;
    std::string name;
    std::string classification;
};

ConnectionRecord expected_record(const std::string& tool, const Sock& s) {
    const bool ss = tool == "ss";
    const bool listen = s.state == "LISTEN";
    ConnectionRecord r;
    if (s.state == "UNCONN")
        r.proto = "udp";
    else
        r.proto = (s.v6 && !ss) ? "tcp6" : "tcp";
    r.state = ss ? s.state : (listen ? "LISTEN" : "ESTABLISHED");
    // ss shows a listener's backlog (the helper asks for 16) as its send queue.
    r.send_q = (ss && listen) ? 16 : 0;
    r.local_ip = s.ends.local_ip;
    r.local_port = s.ends.local_port;
    r.remote_ip = s.ends.remote_ip == "-" ? (s.v6 ? "::" : "0.0.0.0") : s.ends.remote_ip;
    r.remote_port = s.ends.remote_port;
    r.pid = s.pid;
    r.process_name = listed_name(tool, s.pid, s.name);
    r.classification = s.classification;
    r.action = "observe";
    return r;
}

SocketEnds reversed(const SocketEnds& e) {
    return {e.remote_ip, e.remote_port, e.local_ip, e.local_port};
}

class RealToolsTest : public EngineHarness {
  protected:
    void SetUp() override {
        EngineHarness::SetUp();
        // Every scripts/dev command installs what is missing.
        ASSERT_TRUE(REAL_SS) << "ss is not installed (Debian package iproute2)";
        ASSERT_TRUE(REAL_NETSTAT) << "netstat is not installed (Debian package net-tools)";
        links_ = make_temp_dir("velquor-programs-");
        for (const auto& name : {JAVA, PLAIN, LONG})
            fs::create_symlink(VELQUOR_SOCKET_HELPER, links_ + "/" + name);
    }

    void TearDown() override {
        EngineHarness::TearDown();
        remove_tree(links_);
    }

    // The helper under `name`, opening the sockets that `args` ask for.
    std::unique_ptr<OwnedProcess> start(const std::string& name, const Strings& args) {
        return std::make_unique<OwnedProcess>(links_ + "/" + name, args);
    }

    // Makes the real `tool` the only listing tool on the search path.
    void use_tool(const std::string& tool) {
        for (const char* name : {"ss", "netstat"})
            fs::remove(this->tool.dir() + "/" + name);
        fs::create_symlink(tool == "ss" ? *REAL_SS : *REAL_NETSTAT, this->tool.dir() + "/" + tool);
    }

    // Scans until the records that `mine` picks are `want` (in any order), within a
    // bound only a hang exceeds: sockets reach the table, and connections the helper's
    // accept, in their own time. Gives what the last scan picked.
    Records scan_until(const std::function<bool(const ConnectionRecord&)>& mine,
                       const Records& want) {
        const Strings wanted = shown_sorted(want);
        Records picked;
        wait_for(
            [&] {
                picked.clear();
                const ConnectionScanner scanner;
                const std::string before = utc_now_iso();
                for (auto& rec : scanner.scan()) {
                    if (!mine(rec))
                        continue;
                    EXPECT_LE(before, rec.observed_at);
                    EXPECT_LE(rec.observed_at, utc_now_iso());
                    picked.push_back(std::move(rec));
                }
                return shown_sorted(picked) == wanted;
            },
            HANG);
        return picked;
    }

    std::string links_;
};

TEST_F(RealToolsTest, ScanGivesEveryOwnSocketFieldByFieldAndFiltersTheRest) {
    const std::string J = own_ip(1), P = own_ip(2), L = own_ip(3);
    auto java = start(JAVA, {"listen", J, "7657", "0", //
                             "listen", J, "0", "0",    // java rule: a port of 10000 or more
                             "listen", J, "9999", "0", // java below the threshold: dropped
                             "udp", J, "4445",         //
                             "listen", "::1", "0", "0"});
    const auto& js = java->sockets();
    ASSERT_EQ(js.size(), 5u);
    ASSERT_GE(js[1].local_port, 10000) << "ephemeral ports below the java threshold";
    const std::string v6_port = std::to_string(js[4].local_port);
    // Not java and no hinted port: its listener, UDP socket and IPv6 connection are dropped.
    auto plain = start(PLAIN, {"connect", J, "7657", P, //
                               "listen", P, "0", "0",   //
                               "udp", P, "0",           //
                               "connect", "::1", v6_port, "::1"});
    auto longer = start(LONG, {"connect", J, "7657", L, "listen", L, "4444", "0"});
    const auto& ps = plain->sockets();
    const auto& ls = longer->sockets();
    ASSERT_EQ(ps.size(), 4u);
    ASSERT_EQ(ls.size(), 2u);

    const std::vector<Sock> kept = {
        {false, "LISTEN", js[0], java->pid(), JAVA, "i2p_likely"},
        {false, "LISTEN", js[1], java->pid(), JAVA, "listener"},
        {false, "UNCONN", js[3], java->pid(), JAVA, "i2p_likely"},
        {true, "LISTEN", js[4], java->pid(), JAVA, "listener"},
        {false, "ESTAB", reversed(ps[0]), java->pid(), JAVA, "i2p_likely"},
        {false, "ESTAB", reversed(ls[0]), java->pid(), JAVA, "i2p_likely"},
        {true, "ESTAB", reversed(ps[3]), java->pid(), JAVA, "unknown"},
        {false, "ESTAB", ps[0], plain->pid(), PLAIN, "i2p_likely"},
        {false, "ESTAB", ls[0], longer->pid(), LONG, "i2p_likely"},
        {false, "LISTEN", ls[1], longer->pid(), LONG, "i2p_likely"},
    };
    const std::set<pid_t> pids = {java->pid(), plain->pid(), longer->pid()};
    auto mine = [&](const ConnectionRecord& r) {
        for (const auto& ip : {J, P, L})
            if (r.local_ip == ip || r.remote_ip == ip)
                return true;
        return r.pid && pids.count(static_cast<pid_t>(*r.pid)) != 0;
    };
    for (const std::string tool : {"ss", "netstat"}) {
        SCOPED_TRACE(tool);
        use_tool(tool);
        Records want;
        for (const Sock& s : kept)
            if (tool == "ss" || s.state != "UNCONN") // netstat -antp lists TCP only
                want.push_back(expected_record(tool, s));
        const Records got = scan_until(mine, want);
        EXPECT_EQ(shown_sorted(got), shown_sorted(want)) << "got:\n"
                                                         << joined(shown_sorted(got)) << "want:\n"
                                                         << joined(shown_sorted(want));
    }
}

// A server whose three clients (java, an ordinary name, a long name) each hold one
// connection to it. The server closes its listener after the third connection, so that
// only the clients have a connection whose peer is the server's address.
struct Scene {
    std::string server_ip;
    std::unique_ptr<OwnedProcess> server;
    std::vector<std::pair<std::string, std::unique_ptr<OwnedProcess>>> clients; // by name
    Records records; // every record of the scene, as the tool in use lists it
};

class RealEnforcementTest : public RealToolsTest {
  protected:
    // Roles first_role to first_role + 3; waits until the tool in use lists every
    // connection with its owner and no listener is left.
    Scene start_scene(const std::string& tool, int first_role) {
        Scene scene;
        scene.server_ip = own_ip(first_role);
        scene.server = start(PLAIN, {"listen", scene.server_ip, "7654", "3"});
        int role = first_role;
        for (const auto& name : {JAVA, PLAIN, LONG})
            scene.clients.emplace_back(
                name, start(name, {"connect", scene.server_ip, "7654", own_ip(++role)}));
        Records want;
        for (const auto& [name, client] : scene.clients) {
            const SocketEnds& ends = client->sockets().at(0);
            want.push_back(
                expected_record(tool, {false, "ESTAB", ends, client->pid(), name, "i2p_likely"}));
            want.push_back(expected_record(
                tool, {false, "ESTAB", reversed(ends), scene.server->pid(), PLAIN, "i2p_likely"}));
        }
        const std::string ip = scene.server_ip;
        scene.records = scan_until(
            [&](const ConnectionRecord& r) { return r.local_ip == ip || r.remote_ip == ip; }, want);
        EXPECT_EQ(shown_sorted(scene.records), shown_sorted(want))
            << "the scene did not settle:\n"
            << joined(shown_sorted(scene.records));
        return scene;
    }

    void block(const Scene& scene) {
        write_file(paths().BLOCKLIST_PATH, "{\"ips\": [\"" + scene.server_ip + "\"]}");
        write_file(paths().CONFIG_PATH, R"({"kill_blocked_connections": true})");
    }

    // Each client ended by SIGTERM, the server lives, and the cycle said so in `events`.
    void expect_enforced(const std::string& tool, Scene& scene, const Strings& events) {
        for (auto& [name, client] : scene.clients) {
            SCOPED_TRACE(name);
            EXPECT_EQ(describe_status(client->wait_end(HANG)), "terminated by SIGTERM");
            const std::string said = "log: " + scene.server_ip + ": terminated pid " +
                                     std::to_string(client->pid()) + " (" +
                                     listed_name(tool, client->pid(), name) + ")";
            EXPECT_EQ(std::count(events.begin(), events.end(), said), 1) << said << "\nin:\n"
                                                                         << joined(events);
        }
        EXPECT_TRUE(scene.server->running()) << "the server has no blocked peer";
    }
};

TEST_F(RealEnforcementTest, KillBlockedEndsEveryOwnerOfABlockedPeersConnectionWithEitherTool) {
    int first_role = 4;
    for (const std::string tool : {"ss", "netstat"}) {
        SCOPED_TRACE(tool);
        TempHome::wipe();
        use_tool(tool);
        Scene scene = start_scene(tool, first_role);
        first_role += 4;
        block(scene);
        MonitorEngine& e = make_engine();
        e.scan_once();
        const Strings events = take_all();
        expect_enforced(tool, scene, events);
        for (const auto& rec : scene.records)
            EXPECT_TRUE(e.records_index.position_of(record_key(rec))) << show(rec);
    }
}

// The event log on a full file system must neither spare a blocked owner nor keep its
// record out of the index; the failure is told once for the cycle, with its count.
TEST_F(RealEnforcementTest, FullDiskUnderTheEventLogStopsNeitherEnforcementNorFiling) {
    use_tool("ss");
    Scene scene = start_scene("ss", 12);
    block(scene);
    Strings keys;
    for (const auto& rec : scene.records)
        keys.push_back(record_key(rec));

    // Without root the cycle runs in a user namespace, where the kernel hides from ss which
    // process owns a socket (it may not read their /proc/<pid>/fd): there the cycle reads
    // what the real ss lists out here, just before, of the same settled scene.
    const std::string listed = program_output(*REAL_SS, {"ss", "-H", "-tupan"});

    // The cycle runs in a child with the small file system over the log folder; the
    // clients are this program's children all the same, and the child may signal them.
    const std::string seen = output_of([&] {
        const std::string logs = fs::path(paths().EVENTS_PATH).parent_path();
        bool user_namespace = false;
        if (std::string why = mount_private_tmpfs(logs, "64k", &user_namespace); !why.empty())
            return "missing: a small tmpfs over the event log folder: " + why;
        if (!fill_up(logs + "/filler"))
            return std::string("failed: could not fill the small file system");
        std::optional<FakeTool> recorded;
        if (user_namespace) {
            recorded.emplace();
            recorded->install("ss", listed);
        }
        MonitorEngine engine;
        engine.scan_once();
        std::string out;
        while (auto event = engine.ui_queue.try_take())
            out += "event " + test::show(*event) + "\n";
        for (const auto& key : keys)
            out += std::string(engine.records_index.position_of(key) ? "indexed " : "missing ") +
                   key + "\n";
        return out;
    });
    if (seen.rfind("missing: ", 0) == 0) {
        if (prerequisite_missing(seen.substr(9)))
            FAIL() << seen;
        GTEST_SKIP() << seen;
    }
    ASSERT_NE(seen.rfind("failed: ", 0), 0u) << seen;

    Strings events, index;
    std::istringstream lines(seen);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("event ", 0) == 0)
            events.push_back(line.substr(6));
        else
            index.push_back(line);
    }
    expect_enforced("ss", scene, events);
    for (const auto& key : keys)
        EXPECT_EQ(std::count(index.begin(), index.end(), "indexed " + key), 1) << key;

    // Other programs' sockets on hinted ports may add records, so the count is at least
    // the scene's six.
    static const std::regex once(
        R"(log: (\d+) records not logged: \[Errno 28\] No space left on device)");
    Strings failures;
    std::smatch m;
    for (const auto& event : events) {
        if (event.find("No space left") == std::string::npos)
            continue;
        failures.push_back(event);
        if (std::regex_match(event, m, once))
            EXPECT_GE(std::stoi(m[1]), static_cast<int>(keys.size())) << event;
        else
            ADD_FAILURE() << "not told as one failure with its count: " << event;
    }
    EXPECT_EQ(failures.size(), 1u) << joined(events);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind("scan_complete: ", 0), 0u) << joined(events);
}

} // namespace
} // namespace velquor::test
