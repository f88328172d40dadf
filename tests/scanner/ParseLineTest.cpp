/*
 * Table tests of ConnectionScanner's one-line parsers. Each LineCase gives a line of ss or netstat
 * output, the record it must yield or none, and whether _looks_i2p keeps that record. check_lines
 * runs the table through the parser chosen by its flag. The ss table covers the Netid column
 * present and absent, white space, the readings of the users field, bytes that are no UTF-8 and
 * pid limits. Another test feeds megabyte and binary lines, and the netstat table covers header
 * lines and the owner column.
 */
#include "scanner/ConnectionScanner.h"

#include "ExpectedRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquor {
namespace {

using test::expect_record;
using test::Expected;

// No record means the parser rejects the line; kept is checked only when a record comes back.
struct LineCase {
    std::string line;
    std::optional<Expected> record;
    bool kept; // by the I2P filter
};

// The blanks at both ends let ADDRS sit between columns, and let ESTAB end where a users field can
// follow directly.
const std::string ADDRS = " 192.0.2.10:612 198.51.100.7:7654 ";
const std::string ESTAB = "tcp ESTAB 0 0" + ADDRS;

// Every record this builds carries local port 612, remote port 7654 and the classification
// i2p_likely, which the tables expect for these addresses whoever owns the socket.
Expected estab(std::optional<std::int64_t> pid, std::optional<std::string> name) {
    return {"tcp", 0, 0, "192.0.2.10", 612, "198.51.100.7", 7654, "ESTAB", pid, name, "i2p_likely"};
}

void check_lines(const ConnectionScanner& scanner, const std::vector<LineCase>& cases, bool ss) {
    for (const LineCase& c : cases) {
        // Cutting at 200 characters keeps the trace short for long lines.
        SCOPED_TRACE("line: " + c.line.substr(0, 200));
        const auto rec = ss ? scanner._parse_ss_line(c.line) : scanner._parse_netstat_line(c.line);
        // Presence is asserted first, so *c.record is read only when both sides have a record.
        ASSERT_EQ(rec.has_value(), c.record.has_value());
        if (!rec)
            continue;
        expect_record(*rec, *c.record);
        // Filtering and classification differ. The table's java-owned tcp ESTAB to port 443 is
        // classed unknown and not kept from local port 9999, but unknown yet kept from 10000 or
        // 20000.
        EXPECT_EQ(scanner._looks_i2p(*rec), c.kept);
    }
}

TEST(ParseSsLine, Grammar) {
    // The upper-case name shows that the record keeps the name's letter case as given.
    const std::string java10000 = "users:((\"JAVA\",pid=812,fd=91))";
    // "tcp ESTAB x 0" still yields a record, with Recv-Q 0, and a line without Netid gets proto
    // tcp. "Tcp" is no Netid, so that line is read without one: "Tcp" becomes the state, the
    // columns shift and "b:7654" is left over. pid=0, or a pid past std::int64_t, leaves the pid
    // empty but keeps the name, while 4294967296 is kept. A name that is no whole field, or a
    // second users field, leaves no owner. pid=0007 gives 7 only after an exact "users:" word.
    const std::vector<LineCase> cases = {
        {"tcp ESTAB 0 0 192.0.2.10:612 198.51.100.7:7654 users:((\"java\",pid=812,fd=87))",
         estab(812, "java"), true},
        {"tcp ESTAB 0 36 192.0.2.10:7657 198.51.100.20:614",
         Expected{
             "tcp", 0, 36, "192.0.2.10", 7657, "198.51.100.20", 614, "ESTAB", {}, {}, "i2p_likely"},
         true},
        {"tcp LISTEN 0 50 [::1]:7657 [::]:*",
         Expected{"tcp", 0, 50, "::1", 7657, "::", 0, "LISTEN", {}, {}, "i2p_likely"}, true},
        {"tcp LISTEN 0 128 0.0.0.0:4444 0.0.0.0:* users:((\"java\",pid=812,fd=40))",
         Expected{"tcp", 0, 128, "0.0.0.0", 4444, "0.0.0.0", 0, "LISTEN", 812, "java",
                  "i2p_likely"},
         true},
        {"udp UNCONN 0 0 *:123 *:*",
         Expected{"udp", 0, 0, "*", 123, "*", 0, "UNCONN", {}, {}, "unknown"}, false},
        {"udp UNCONN 0 0 0.0.0.0:9999 0.0.0.0:* users:((\"java\",pid=812,fd=60))",
         Expected{"udp", 0, 0, "0.0.0.0", 9999, "0.0.0.0", 0, "UNCONN", 812, "java", "unknown"},
         false},
        {"tcp ESTAB 0 0 192.0.2.10:20000 198.51.100.30:443 users:((\"java\",pid=812,fd=90))",
         Expected{"tcp", 0, 0, "192.0.2.10", 20000, "198.51.100.30", 443, "ESTAB", 812, "java",
                  "unknown"},
         true},
        {"tcp ESTAB 0 0 192.0.2.10:9999 198.51.100.30:443 users:((\"java\",pid=812,fd=91))",
         Expected{"tcp", 0, 0, "192.0.2.10", 9999, "198.51.100.30", 443, "ESTAB", 812, "java",
                  "unknown"},
         false},
        {"tcp ESTAB 0 0 192.0.2.10:10000 198.51.100.30:443 " + java10000,
         Expected{"tcp", 0, 0, "192.0.2.10", 10000, "198.51.100.30", 443, "ESTAB", 812, "JAVA",
                  "unknown"},
         true},
        {"tcp LISTEN 0 128 127.0.0.1:20000 0.0.0.0:* users:((\"java\",pid=812,fd=50))",
         Expected{"tcp", 0, 128, "127.0.0.1", 20000, "0.0.0.0", 0, "LISTEN", 812, "java",
                  "listener"},
         true},
        {"tcp ESTAB x 0" + ADDRS, estab({}, {}), true},
        {"tcp ESTAB 0 0 [fd00::5]:612 [fd00::9]:7654 "
         "users:((\"java\",pid=812,fd=87),(\"java\",pid=813,fd=12))",
         Expected{"tcp", 0, 0, "fd00::5", 612, "fd00::9", 7654, "ESTAB", 812, "java", "i2p_likely"},
         true},
        {ESTAB + "users:((\"I2P  Router\",pid=12,fd=3))", estab(12, "I2P  Router"), true},
        {ESTAB + "users:((,pid=77,fd=3))", estab(77, {}), true},
        {ESTAB + "users:((\"java\",pid=0,fd=3))", estab({}, "java"), true},
        {"ESTAB 0 0 192.0.2.10:612 198.51.100.7:7654 users:((\"java\",pid=812,fd=87))",
         estab(812, "java"), true},
        // Without the Netid column the process column ends at the name's blank.
        {"UNCONN 0 0 192.0.2.10:655 198.51.100.7:7654 users:((\"I2P Router\",pid=12,fd=3))",
         Expected{
             "tcp", 0, 0, "192.0.2.10", 655, "198.51.100.7", 7654, "UNCONN", {}, {}, "i2p_likely"},
         true},
        {"ESTAB 0 0" + ADDRS + "- users:((\"java\",pid=5,fd=1))", estab({}, {}), true},
        {"tcp ESTAB 0 0 192.0.2.10:612", std::nullopt, false},
        {"ESTAB 0 0 192.0.2.10:612", std::nullopt, false},
        {"", std::nullopt, false},
        {" \t\v\f ", std::nullopt, false},
        // The Netid words are matched with their letter case.
        {"Tcp ESTAB 0 0 a:1 b:7654",
         Expected{"tcp", 0, 0, "0", 0, "a", 1, "Tcp", {}, {}, "unknown"}, false},
        {"tcp6 ESTAB 3 -4 [2001:db8::1]:7660 [2001:db8::2]:443",
         Expected{
             "tcp6", 3, -4, "2001:db8::1", 7660, "2001:db8::2", 443, "ESTAB", {}, {}, "i2p_likely"},
         true},
        // Any Unicode white space separates columns, and surrounds the line.
        {"\u3000udp6\u00a0ESTAB\u20030\u00850\x1f"
         "192.0.2.10:612\u2028198.51.100.7:7654\t"
         "users:((\"java\",pid=812,fd=87))\u202f",
         Expected{"udp6", 0, 0, "192.0.2.10", 612, "198.51.100.7", 7654, "ESTAB", 812, "java",
                  "i2p_likely"},
         true},
        // A zero-width space is no white space.
        {"tcp\u200bESTAB 0 0" + ADDRS,
         Expected{"tcp",
                  0,
                  0,
                  "192.0.2.10",
                  612,
                  "198.51.100.7",
                  7654,
                  "tcp\u200bESTAB",
                  {},
                  {},
                  "i2p_likely"},
         true},
        // Only a reading of the whole users field counts; a name is whatever bytes its
        // process chose, 15 at most, quotes, commas and parentheses included.
        {ESTAB + "users:((\"a\"b\",pid=3,fd=1))", estab(3, "a\"b"), true},
        {ESTAB + "users:((\"java\",pid=812\",pid=4242,fd=3))", estab(4242, "java\",pid=812"), true},
        {ESTAB + "users:((\"\",pid=1,fd=2),(\",pid=4242,fd=3))", estab(4242, "\",pid=1,fd=2),("),
         true},
        {ESTAB + "users:((\"x,(y) \",pid=4,fd=1))", estab(4, "x,(y) "), true},
        {ESTAB + "users:((\"\t\",pid=4,fd=1))", estab(4, "\t"), true},
        {ESTAB + "users:((\"\",pid=5,fd=1))", estab(5, ""), true},
        {ESTAB + "users:((\"\",pid=5,fd=1)) users:((\"x\",pid=6,fd=2))", estab({}, {}), true},
        {ESTAB + "users:((\"x users:((,pid=9\",pid=3,fd=1))", estab({}, {}), true},
        {ESTAB + "users:((x) users:((\"y (z) \",pid=4,fd=1))", estab({}, {}), true},
        {ESTAB + "users:((\",pid=5))", estab({}, {}), true},
        {ESTAB + "users:((\"java\",pid=,fd=1))", estab({}, {}), true},
        {ESTAB + "Users:((\"java\",pid=5,fd=1))", estab({}, {}), true},
        {ESTAB + "xusers:((\"java\",pid=0007,fd=1))", estab({}, {}), true},
        {ESTAB + "users:((\"java\",pid=0007,fd=1))", estab(7, "java"), true},
        // Bytes that are no UTF-8 come as U+FFFD; a character that the kernel's cut at 15
        // bytes broke is dropped.
        {ESTAB + "users:((\"r\xf6uter\",pid=5,fd=1))", estab(5, "r\ufffduter"), true},
        {ESTAB + "users:((\"\xff\xfe\",pid=5,fd=1))", estab(5, "\ufffd\ufffd"), true},
        {ESTAB + "users:((\"\xe2\x28\xa1\",pid=5,fd=1))", estab(5, "\ufffd(\ufffd"), true},
        {ESTAB + "users:((\"\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\",pid=5,"
                 "fd=1))",
         estab(5, "\u0436\u0436\u0436\u0436\u0436\u0436\u0436"), true},
        {ESTAB + "users:((\"java\",pid=4294967296,fd=1))", estab(4294967296, "java"), true},
        {ESTAB + "users:((\"java\",pid=9223372036854775808,fd=1))", estab({}, "java"), true},
        {ESTAB + "users:((\"java\",pid=\u0663,fd=1))", estab({}, {}), true},
    };
    // Passing true selects _parse_ss_line for every line.
    check_lines(ConnectionScanner(), cases, true);
}

TEST(ParseSsLine, LongAndStrangeLines) {
    const ConnectionScanner scanner;
    // A megabyte with no blank is a single column, and one of blanks is empty; both are rejected.
    const std::string meg(1 << 20, 'x');
    EXPECT_FALSE(scanner._parse_ss_line(meg));
    EXPECT_FALSE(scanner._parse_ss_line(std::string(1 << 20, ' ')));

    // No process name is that long: nothing owns the socket.
    auto rec = scanner._parse_ss_line(ESTAB + "users:((\"" + meg + "\",pid=42,fd=1))");
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->process_name);
    EXPECT_FALSE(rec->pid);

    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "users:((\"a\"";
    // A line of over a million bytes whose users field never reads as one owner still yields the
    // record, with neither pid nor name.
    rec = scanner._parse_ss_line(ESTAB + "users:((" + many + ",pid=8,fd=1))");
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->pid);
    EXPECT_FALSE(rec->process_name);

    // A pid of a million nines overflows, so only the pid is dropped and the name stays, as with
    // the too-large pid in the grammar table.
    rec = scanner._parse_ss_line(ESTAB + "users:((\"j\",pid=" + std::string(1 << 20, '9') +
                                 ",fd=1))");
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->pid);
    EXPECT_EQ(rec->process_name, "j");

    // Bytes that are no text leave the columns before them intact.
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xff);
    // Whatever follows the address columns, the addresses still parse.
    rec = scanner._parse_ss_line(ESTAB + bytes);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->local_ip, "192.0.2.10");
    EXPECT_EQ(rec->remote_port, 7654);
    // A users field cut off after a lone lead byte gives no name.
    rec = scanner._parse_ss_line(ESTAB + "users:((\"\xc2");
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->process_name);
    // The netstat name is a three-byte character cut after two bytes. It is dropped, leaving an
    // empty name with pid 7.
    rec = scanner._parse_netstat_line("tcp 0 0 a:1 b:2 X 7/\xe2\x80");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->process_name, "");
    rec = scanner._parse_netstat_line("tcp 0 0 a\xff:1 b:2 X\xc3 7/r\xf6uter");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->local_ip, "a\ufffd");
    EXPECT_EQ(rec->state, "X\ufffd");
    EXPECT_EQ(rec->process_name, "r\ufffduter");
}

TEST(ParseNetstatLine, Grammar) {
    const std::string tcp = "tcp 0 0" + ADDRS + "ESTABLISHED";
    // netstat's state word is ESTABLISHED; otherwise the expected record matches estab.
    const auto established = [](std::optional<std::int64_t> pid, std::optional<std::string> name) {
        Expected e = estab(pid, std::move(name));
        e.state = "ESTABLISHED";
        return e;
    };
    // Header lines, a tcp line without a state, the udp line and "TCP" in upper case give no
    // record. The owner column splits at the first slash, so "812/java/x" names java/x, and only
    // its first word counts, so "812/my app" names my. A pid that is missing, not a number, zero,
    // negative or too large is dropped while the name stays. A Send-Q of "x" reads as 0 and the
    // line still parses.
    const std::vector<LineCase> cases = {
        {"Proto Recv-Q Send-Q Local Address Foreign Address State PID/Program name", std::nullopt,
         false},
        {"Active Internet connections (servers and established)", std::nullopt, false},
        {tcp + " 812/java", established(812, "java"), true},
        {"tcp6 0 0 :::7657 :::* LISTEN 812/java",
         Expected{"tcp6", 0, 0, "::", 7657, "::", 0, "LISTEN", 812, "java", "i2p_likely"}, true},
        {"tcp6 0 0 ::1:7657 ::1:613 ESTABLISHED 812/java",
         Expected{"tcp6", 0, 0, "::1", 7657, "::1", 613, "ESTABLISHED", 812, "java", "i2p_likely"},
         true},
        {"tcp 0 0 0.0.0.0:4444 0.0.0.0:* LISTEN -",
         Expected{"tcp", 0, 0, "0.0.0.0", 4444, "0.0.0.0", 0, "LISTEN", {}, {}, "i2p_likely"},
         true},
        {tcp, established({}, {}), true},
        {tcp + " 812/", established(812, ""), true},
        {"tcp 0 0 192.0.2.10:20000 198.51.100.30:443 ESTABLISHED 812/my app",
         Expected{"tcp", 0, 0, "192.0.2.10", 20000, "198.51.100.30", 443, "ESTABLISHED", 812, "my",
                  "unknown"},
         false},
        {"tcp 0 0 192.0.2.10:20000 198.51.100.30:443 ESTABLISHED 812/Java extra",
         Expected{"tcp", 0, 0, "192.0.2.10", 20000, "198.51.100.30", 443, "ESTABLISHED", 812,
                  "Java", "unknown"},
         true},
        {"tcp 0 0" + ADDRS, std::nullopt, false},
        {"udp 0 0 0.0.0.0:655 0.0.0.0:*", std::nullopt, false},
        {"TCP 0 0" + ADDRS + "ESTABLISHED", std::nullopt, false},
        {"", std::nullopt, false},
        {"\u00a0 " + tcp + " 812/java/x \r", established(812, "java/x"), true},
        {tcp + " x/java", established({}, "java"), true},
        {tcp + " 0/java", established({}, "java"), true},
        {tcp + " -5/java", established({}, "java"), true},
        {tcp + " /java", established({}, "java"), true},
        {tcp + " 99999999999999999999/java", established({}, "java"), true},
        {tcp + " 4294967296/java", established(4294967296, "java"), true},
        {"tcp 7 x" + ADDRS + "ESTABLISHED",
         Expected{"tcp",
                  7,
                  0,
                  "192.0.2.10",
                  612,
                  "198.51.100.7",
                  7654,
                  "ESTABLISHED",
                  {},
                  {},
                  "i2p_likely"},
         true},
    };
    // Passing false selects _parse_netstat_line.
    check_lines(ConnectionScanner(), cases, false);
}

} // namespace
} // namespace velquor
