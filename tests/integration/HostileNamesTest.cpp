#include "RealTools.h"

#include "storage/DocumentFiles.h"
#include "support/ChildProcess.h"
#include "support/ListedName.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velquor::test {
namespace {

// `bytes` without an incomplete character at its end, as a name cut by a byte count loses it.
std::string whole_characters(std::string bytes) {
    std::size_t start = bytes.size();
    while (start > 0 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return bytes;
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (bytes.size() - (start - 1) < length)
        bytes.resize(start - 1);
    return bytes;
}

// The first word of a netstat column: the scanner splits its line at white space.
std::string first_word(const std::string& text) {
    return text.substr(0, text.find_first_of(" \t\n"));
}

// A name a process gives itself: as comm (prctl, what ss lists) and as argv[0] (what netstat
// lists). VICTIM in it stands for the pid of a live process named java.
struct HostileName {
    std::string label;
    std::string name;
    std::string by_ss;      // the record's name under ss
    std::string by_netstat; // under netstat; "" for the column's cut, first word, whole characters
};

const std::string VICTIM = "<victim>";
const std::string CYRILLIC = "\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437\u0438\u0439";

const std::vector<HostileName> NAMES = {
    {"quote", "a\"b", "a\"b", ""},
    {"forged pid of a java", "java\",pid=" + VICTIM, "java\",pid=" + VICTIM, ""},
    {"forged second entry", "\"),(\"java", "\"", ""}, // ss reads the name up to its first ")"
    {"parentheses", "x),(y", "x", ""},
    {"commas", "a,b(c)", "a,b(c", ""},
    {"newline", "ab\ncd", "ab\ncd", ""},
    {"tab", "a\tb", "a\tb", ""},
    {"20-byte UTF-8 cut by the kernel", CYRILLIC, CYRILLIC.substr(0, 14), ""},
    {"no UTF-8 at all",
     "\xff\xfe"
     "ab",
     "\uFFFD\uFFFDab", "\uFFFD\uFFFDab"},
    {"empty", "", "", ""},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
    return text;
}

class HostileNamesTest : public RealToolsTest {};

// Each name in turn owns a connection to a blocked peer, next to a live java that the
// forgeries aim at and the peer's own server: every record keeps its own pid and name,
// Kill Blocked ends the name's process and no other.
TEST_F(HostileNamesTest, NoNameBlindsTheScanOrBlamesAnotherProcess) {
    const std::string victim_ip = own_ip(16), hostile_ip = own_ip(17);
    auto victim = start(JAVA, {"listen", victim_ip, "0", "0"});
    const SocketEnds victim_ends = victim->sockets().at(0);
    ASSERT_GE(victim_ends.local_port, 10000) << "ephemeral ports below the java threshold";
    write_file(paths().CONFIG_PATH, R"({"kill_blocked_connections": true})");
    const std::string victim_pid = std::to_string(victim->pid());

    // Each scene's server listens on an address and hinted port of its own, and closes its
    // listener once it has accepted the one connection: a listener on a blocked address
    // counts as that peer's, and its owner would end too.
    static constexpr int HINTED[] = {4444, 4445, 6668, 7654, 7657, 7659, 7660, 15365};
    int scene = 0;
    for (const std::string tool : {"ss", "netstat"}) {
        use_tool(tool);
        for (const HostileName& row : NAMES) {
            SCOPED_TRACE(tool + ", " + row.label);
            const int server_role = 18 + scene / 8;
            ASSERT_LE(server_role, 20) << "more scenes than addresses of their own";
            const std::string server_ip = own_ip(server_role);
            const std::string port = std::to_string(HINTED[scene % 8]);
            ++scene;
            auto server = start(PLAIN, {"listen", server_ip, port, "1"});
            const std::string name = replaced(row.name, VICTIM, victim_pid);
            ASSERT_LE(name.size(), 20u);
            auto hostile = start_as(name, {"name", name, "connect", server_ip, port, hostile_ip});
            const SocketEnds ends = hostile->sockets().at(0);
            std::string listed = replaced(row.by_ss, VICTIM, victim_pid);
            if (tool == "netstat")
                listed =
                    !row.by_netstat.empty()
                        ? row.by_netstat
                        : whole_characters(first_word(netstat_listed_name(hostile->pid(), name)));

            Records want = {
                expected_record(tool,
                                {false, "LISTEN", victim_ends, victim->pid(), JAVA, "listener"}),
                expected_record(
                    tool, {false, "ESTAB", reversed(ends), server->pid(), PLAIN, "i2p_likely"}),
                expected_record(tool, {false, "ESTAB", ends, hostile->pid(), "", "i2p_likely"}),
            };
            want.back().process_name = listed;
            // This scene's sockets by their ends, and whatever names one of its processes as
            // its owner.
            const std::set<std::int64_t> pids = {victim->pid(), server->pid(), hostile->pid()};
            const auto mine = [&](const ConnectionRecord& r) {
                for (const auto& w : want)
                    if (r.local_ip == w.local_ip && r.local_port == w.local_port &&
                        r.remote_ip == w.remote_ip && r.remote_port == w.remote_port)
                        return true;
                return r.pid && pids.count(*r.pid) != 0;
            };
            const Records got = scan_until(mine, want);
            ASSERT_EQ(shown_sorted(got), shown_sorted(want))
                << "got:\n"
                << joined(shown_sorted(got)) << "want:\n"
                << joined(shown_sorted(want));

            write_file(paths().BLOCKLIST_PATH, "{\"ips\": [\"" + server_ip + "\"]}");
            MonitorEngine& e = make_engine();
            e.scan_once();
            const Strings events = take_all();
            EXPECT_EQ(describe_status(hostile->wait_end(HANG)), "terminated by SIGTERM")
                << joined(events);
            EXPECT_TRUE(victim->running()) << joined(events);
            EXPECT_TRUE(server->running()) << joined(events);
            const std::string blamed = "terminated pid " + victim_pid + " (";
            EXPECT_TRUE(std::none_of(events.begin(), events.end(), [&](const std::string& ev) {
                return ev.find(blamed) != std::string::npos;
            })) << joined(events);
        }
    }
}

} // namespace
} // namespace velquor::test
