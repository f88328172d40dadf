/*
 * Shared pieces of the tests that run the real ss and netstat: the records the scanner must
 * produce for a socket under either tool, records as sorted lines of text for order-free
 * comparison, and a fixture that links the socket helper under chosen names and puts exactly one
 * real tool on the search path. scan_until repeats fresh scans until the records a test picks
 * match what it wants.
 */
#include "RealTools.h"

#include "records/Timestamp.h"
#include "scanner/ConnectionScanner.h"
#include "support/ListedName.h"
#include "support/TempHome.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace velquor::test {

namespace fs = std::filesystem;

// Initialised during static initialisation, before any test narrows the search path to the fake
// tool folder.
const std::optional<std::string> REAL_SS = which("ss");
const std::optional<std::string> REAL_NETSTAT = which("netstat");

const std::string JAVA = "java";
const std::string PLAIN = "velquor-peer";
const std::string LONG = "velquor-long-process-name";

std::string listed_name(const std::string& tool, pid_t pid, const std::string& name) {
    // ss gives the name cut to 15 bytes; netstat's cut depends on the pid's length.
    return tool == "ss" ? name.substr(0, 15) : netstat_listed_name(pid, name);
}

std::string show(const ConnectionRecord& rec) {
    ConnectionRecord shown = rec;
    // Clearing the time makes records from different scans compare equal.
    shown.observed_at.clear();
    return boost::json::serialize(shown.to_json());
}

Strings shown_sorted(const Records& records) {
    Strings out;
    for (const auto& rec : records)
        out.push_back(show(rec));
    // Sorting makes the comparison independent of the scanner's order.
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const Strings& lines) {
    std::string out;
    for (const auto& line : lines)
        out += "  " + line + "\n";
    return out;
}

ConnectionRecord expected_record(const std::string& tool, const Sock& s) {
    const bool ss = tool == "ss";
    const bool listen = s.state == "LISTEN";
    ConnectionRecord r;
    // UNCONN marks a UDP socket; only netstat words an IPv6 TCP socket as tcp6.
    if (s.state == "UNCONN")
        r.proto = "udp";
    else
        r.proto = (s.v6 && !ss) ? "tcp6" : "tcp";
    // netstat says ESTABLISHED for every socket that is not listening, where ss keeps its own
    // word.
    r.state = ss ? s.state : (listen ? "LISTEN" : "ESTABLISHED");
    // ss shows a listener's backlog (the helper asks for 16) as its send queue.
    r.send_q = (ss && listen) ? 16 : 0;
    r.local_ip = s.ends.local_ip;
    r.local_port = s.ends.local_port;
    // An unconnected socket shows the wildcard peer address of its family.
    r.remote_ip = s.ends.remote_ip == "-" ? (s.v6 ? "::" : "0.0.0.0") : s.ends.remote_ip;
    r.remote_port = s.ends.remote_port;
    r.pid = s.pid;
    r.process_name = listed_name(tool, s.pid, s.name);
    r.classification = s.classification;
    r.action = "observe";
    return r;
}

// The same connection seen from its other end, as in the server's record of a client's connection.
SocketEnds reversed(const SocketEnds& e) {
    return {e.remote_ip, e.remote_port, e.local_ip, e.local_port};
}

void RealToolsTest::SetUp() {
    EngineHarness::SetUp();
    // Every scripts/dev command installs what is missing.
    ASSERT_TRUE(REAL_SS) << "ss is not installed (Debian package iproute2)";
    ASSERT_TRUE(REAL_NETSTAT) << "netstat is not installed (Debian package net-tools)";
    links_ = make_temp_dir("velquor-programs-");
    for (const auto& name : {JAVA, PLAIN, LONG})
        fs::create_symlink(VELQUOR_SOCKET_HELPER, links_ + "/" + name);
}

void RealToolsTest::TearDown() {
    EngineHarness::TearDown();
    remove_tree(links_);
}

std::unique_ptr<OwnedProcess> RealToolsTest::start(const std::string& name, const Strings& args) {
    return std::make_unique<OwnedProcess>(links_ + "/" + name, args);
}

std::unique_ptr<OwnedProcess> RealToolsTest::start_as(const std::string& argv0,
                                                      const Strings& args) {
    return std::make_unique<OwnedProcess>(VELQUOR_SOCKET_HELPER, args, argv0);
}

void RealToolsTest::use_tool(const std::string& tool) {
    // Removing both before linking one leaves exactly one listing tool; a name not present is
    // simply not removed.
    for (const char* name : {"ss", "netstat"})
        fs::remove(this->tool.dir() + "/" + name);
    fs::create_symlink(tool == "ss" ? *REAL_SS : *REAL_NETSTAT, this->tool.dir() + "/" + tool);
}

Records RealToolsTest::scan_until(const std::function<bool(const ConnectionRecord&)>& mine,
                                  const Records& want) {
    const Strings wanted = shown_sorted(want);
    Records picked;
    wait_for(
        [&] {
            picked.clear();
            // A new scanner for each attempt.
            const ConnectionScanner scanner;
            // The ISO timestamps compare as text, so each record's time must fall between this and
            // a reading taken after it.
            const std::string before = utc_now_iso();
            for (auto& rec : scanner.scan()) {
                if (!mine(rec))
                    continue;
                EXPECT_LE(before, rec.observed_at);
                EXPECT_LE(rec.observed_at, utc_now_iso());
                picked.push_back(std::move(rec));
            }
            // Done when the picked records, compared as sorted text, equal the wanted ones.
            return shown_sorted(picked) == wanted;
        },
        HANG);
    // The records from the last attempt.
    return picked;
}

} // namespace velquor::test
