/*
 * Table-driven tests pin down the scanner's helper rules: splitting address text into host and
 * port, parsing integers with a fallback, labelling a connection by its ports and then its state,
 * judging whether a record looks like I2P, and finding an executable on PATH. Each row is named
 * through SCOPED_TRACE, so a failing row identifies itself. The PATH lookup test builds a
 * temporary tree and changes the working directory and PATH for each row. It restores both before
 * removing the tree.
 */
#include "scanner/ConnectionScanner.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velquor {
namespace {

// Brackets around IPv6 hosts are stripped, a "*" or missing port reads as 0, surrounding
// whitespace (including no-break and ideographic spaces) is trimmed, and a "%zone" suffix stays
// part of the host.
TEST(SplitAddr, Table) {
    struct Row {
        std::string text, host;
        std::int64_t port;
    };
    const std::vector<Row> rows = {
        {"192.0.2.10:612", "192.0.2.10", 612},
        {"[::1]:7657", "::1", 7657},
        {"[::]:*", "::", 0},
        {"[::ffff:192.0.2.10]:7657", "::ffff:192.0.2.10", 7657},
        {"*:*", "*", 0},
        {"*", "*", 0},
        {"*:7657", "*", 7657},
        {"0.0.0.0:*", "0.0.0.0", 0},
        {":::7657", "::", 7657},
        {":::*", "::", 0},
        {"::1:7657", "::1", 7657},
        {"127.0.0.53%lo:53", "127.0.0.53%lo", 53},
        {"[fe80::1]%eth0:123", "[fe80::1]%eth0", 123},
        {"192.0.2.10", "192.0.2.10", 0},
        {" \t192.0.2.10:612\u3000", "192.0.2.10", 612},
        {"\u00a0*:*\u00a0", "*", 0},
        {"[[2001:db8::1]]]:80", "2001:db8::1", 80},
        {"[2001:db8::1]:x", "2001:db8::1", 0},
        {"[::1]", "[:", 0},
        {"192.0.2.10:", "192.0.2.10", 0},
        {"192.0.2.10:0099", "192.0.2.10", 99},
        {"", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto [host, port] = ConnectionScanner::_split_addr(row.text);
        EXPECT_EQ(host, row.host);
        EXPECT_EQ(port, row.port);
    }
}

// D is -99, which no valid row produces, so a row that falls back is told apart from one that
// parses. Only a whole signed decimal within int64 is accepted: "9223372036854775808" is one past
// max and gives D, as do hex, underscores, inner spaces and non-ASCII digits.
TEST(SafeInt, Table) {
    constexpr std::int64_t D = -99;
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::vector<std::pair<std::string, std::int64_t>> rows = {
        {"007", 7},
        {" 12 ", 12},
        {"-3", -3},
        {"+5", 5},
        {"-0", 0},
        {"\t\u00a012\u3000\n", 12},
        {"000000000000000000000000000042", 42},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", D},
        {"-9223372036854775809", D},
        {"99999999999999999999999", D},
        {"", D},
        {"   ", D},
        {"*", D},
        {"-", D},
        {"+", D},
        {"1.5", D},
        {"12a", D},
        {"1_000", D},
        {"- 5", D},
        {"+-5", D},
        {"1 2", D},
        {"0x10", D},
        {"\u0663", D},
        {"\xff", D},
    };
    for (const auto& [text, want] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(safe_int(text, D), want);
    }
    // Without an explicit fallback, an unparsable text gives 0.
    EXPECT_EQ(safe_int("x"), 0);
}

// A hinted port on either side gives "i2p_likely" even for LISTEN, so ports are checked first.
// Otherwise only the exact state "LISTEN" gives "listener"; "listen" and "LISTEN " stay "unknown".
TEST(Classify, PortsFirstThenState) {
    struct Row {
        std::int64_t local_port, remote_port;
        std::string state, label;
    };
    std::vector<Row> rows = {
        {612, 443, "ESTAB", "unknown"},    {20000, 0, "LISTEN", "listener"},
        {7657, 0, "LISTEN", "i2p_likely"}, {612, 7654, "LISTEN", "i2p_likely"},
        {7653, 7655, "ESTAB", "unknown"},  {0, 0, "listen", "unknown"},
        {0, 0, "LISTEN ", "unknown"},
    };
    // The hinted ports, and their neighbours, which are not.
    const std::set<std::int64_t> hinted = {4444, 4445, 6668, 7654, 7657, 7659, 7660, 15365};
    // Each hinted port is tried as the local port (ESTAB) and as the remote port (UNCONN). Its ±1
    // neighbours are added as "unknown" only when they are not hinted themselves: for 4444, 4445
    // is hinted, so only 4443 is added.
    for (std::int64_t port : hinted) {
        rows.push_back({port, 443, "ESTAB", "i2p_likely"});
        rows.push_back({443, port, "UNCONN", "i2p_likely"});
        for (std::int64_t near : {port - 1, port + 1})
            if (!hinted.count(near))
                rows.push_back({near, 443, "ESTAB", "unknown"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.local_port) + " " + std::to_string(row.remote_port) + " " +
                     row.state);
        EXPECT_EQ(ConnectionScanner::_classify("192.0.2.10", row.local_port, "198.51.100.7",
                                               row.remote_port, row.state),
                  row.label);
        // The addresses take no part.
        EXPECT_EQ(ConnectionScanner::_classify("::1", row.local_port, "127.0.0.1", row.remote_port,
                                               row.state),
                  row.label);
    }
    // The hint set must equal this table exactly, so a port added there must be added here too.
    EXPECT_EQ(I2P_PORT_HINTS, hinted);
}

// A hinted port is kept whatever the process name, even none. Otherwise the name must be "java" in
// any letter case, with no path, suffix or space, and one port must be at least 10000: 9999 is
// dropped, 10000 is kept, and -20000 is dropped.
TEST(LooksI2p, HintedPortOrJavaOnHighPort) {
    struct Row {
        std::int64_t local_port, remote_port;
        std::optional<std::string> name;
        bool kept;
    };
    const std::vector<Row> rows = {
        {612, 7654, std::nullopt, true},
        {15365, 443, "sshd", true},
        {612, 443, "java", false},
        {9999, 443, "java", false},
        {10000, 443, "java", true},
        {443, 10000, "java", true},
        {443, 9999, "java", false},
        {20000, 443, "JAVA", true},
        {20000, 443, "jAvA", true},
        {20000, 443, "java8", false},
        {20000, 443, "/usr/bin/java", false},
        {20000, 443, " java", false},
        {20000, 443, "", false},
        {20000, 443, std::nullopt, false},
        {-20000, 443, "java", false},
    };
    const ConnectionScanner scanner;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.local_port) + " " + std::to_string(row.remote_port) + " " +
                     row.name.value_or("(none)"));
        ConnectionRecord rec;
        rec.local_port = row.local_port;
        rec.remote_port = row.remote_port;
        rec.process_name = row.name;
        EXPECT_EQ(scanner._looks_i2p(rec), row.kept);
    }
}

// Sets PATH for one test and puts it back.
class ScopedPath {
  public:
    // The current PATH is saved only if it is set, and a nullopt value unsets PATH for the scope.
    explicit ScopedPath(const std::optional<std::string>& value) {
        if (const char* p = std::getenv("PATH"))
            old_ = p;
        if (value)
            ::setenv("PATH", value->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    // If PATH was unset on entry, it is unset again here rather than set to empty.
    ~ScopedPath() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

  private:
    // Empty when PATH was unset at construction.
    std::optional<std::string> old_;
};

// as_dir holds a directory named ss, plain holds a non-executable ss, and exe and later hold
// executable ones. top/ss is a symlink to exe/ss. The first entry with an executable regular file
// wins, and the result is the entry joined with "/ss".
TEST(Which, FirstExecutableFileOnPath) {
    const std::string top = test::make_temp_dir();
    const std::string as_dir = top + "/as_dir", plain = top + "/plain", exe = top + "/exe",
                      later = top + "/later";
    ::mkdir(as_dir.c_str(), 0755);
    ::mkdir((as_dir + "/ss").c_str(), 0755);
    test::write_file(plain + "/ss", "#!/bin/sh\n");
    ::chmod((plain + "/ss").c_str(), 0644);
    test::write_file(exe + "/ss", "#!/bin/sh\n");
    ::chmod((exe + "/ss").c_str(), 0755);
    test::write_file(later + "/ss", "#!/bin/sh\n");
    ::chmod((later + "/ss").c_str(), 0755);
    ASSERT_EQ(::symlink((exe + "/ss").c_str(), (top + "/ss").c_str()), 0);

    // Saved so the working directory can be restored before the tree is removed.
    const std::string old_cwd = std::filesystem::current_path();
    struct Row {
        std::string path;
        std::optional<std::string> found;
    };
    // An empty PATH entry ("::", an empty PATH, or a trailing ":") stands for the working
    // directory and is reported as "./ss". With "later:", later comes first, so it wins.
    const std::vector<Row> rows = {
        {as_dir + ":" + plain + ":" + exe + ":" + later, exe + "/ss"},
        {as_dir + ":" + plain, std::nullopt},
        {top + "/missing:" + later, later + "/ss"},
        {top, top + "/ss"}, // a link to an executable file counts
        {plain + "::" + later, "./ss"},
        {"", "./ss"},
        {later + ":", later + "/ss"},
    };
    // Moving into exe makes "./ss" an executable file for the empty-entry rows.
    std::filesystem::current_path(exe);
    for (const Row& row : rows) {
        SCOPED_TRACE("PATH=" + row.path);
        ScopedPath path(row.path);
        EXPECT_EQ(which("ss"), row.found);
    }
    std::filesystem::current_path(old_cwd);
    {
        ScopedPath path(exe);
        // No netstat exists under exe, and an empty name finds nothing.
        EXPECT_EQ(which("netstat"), std::nullopt);
        EXPECT_EQ(which(""), std::nullopt);
    }
    test::remove_tree(top);
}

} // namespace
} // namespace velquor
