/*
 * Checks the two address parsers against each other. parse_listed_address reads addresses as the
 * listing tools print them, and parse_proc_address reads the hexadecimal words of /proc/net/tcp
 * and tcp6. Each row's two forms must give equal IpAddress values, an IPv4 address included
 * against its IPv4-mapped IPv6 word. Further tables check that distinct addresses compare unequal,
 * that malformed text in either form gives no value, and that parse_proc_net_line splits a
 * /proc/net line into addresses, ports, inode and peer while refusing headers, short or malformed
 * lines and the TIME_WAIT line.
 */
#include "helper/IpAddress.h"
#include "helper/ProcNetSocket.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace velquor::helper;

// The fixtures spell /proc/net's words in the byte order of the machines the program is
// built for (little-endian), as the kernel prints them there.
TEST(IpAddressTest, EveryFormOfOneAddressIsThatAddress) {
    // Brackets, zone suffixes such as %lo or %eth0, letter case, zero-compression and ss's * all
    // fold away, so each spelling must map to the same value as the kernel's word.
    const struct {
        const char* listed; // as ss or netstat prints it, after the scanner's split
        const char* proc;   // as /proc/net/tcp or tcp6 prints it
    } rows[] = {
        {"198.51.100.7", "076433C6"},
        {"198.51.100.7", "0000000000000000FFFF0000076433C6"}, // a dual-stack socket
        {"::ffff:198.51.100.7", "076433C6"},
        {"[::ffff:198.51.100.7]", "0000000000000000FFFF0000076433C6"},
        {"127.0.0.53%lo", "3500007F"},
        {"0.0.0.0", "00000000"},
        {"::", "00000000000000000000000000000000"},
        {"*", "00000000000000000000000000000000"}, // ss's dual-stack wildcard
        {"::1", "00000000000000000000000001000000"},
        {"2001:db8::9", "B80D0120000000000000000009000000"},
        {"2001:DB8:0:0::9", "b80d0120000000000000000009000000"},
        {"[fe80::1]%eth0", "000080FE000000000000000001000000"},
        {"fe80::1%eth0", "000080FE000000000000000001000000"},
    };
    // Both sides are asserted before being dereferenced, so a row that fails to parse on either
    // side stops the test there.
    for (const auto& row : rows) {
        const std::optional<IpAddress> listed = parse_listed_address(row.listed);
        const std::optional<IpAddress> proc = parse_proc_address(row.proc);
        ASSERT_TRUE(listed) << row.listed;
        ASSERT_TRUE(proc) << row.proc;
        EXPECT_EQ(*listed, *proc) << row.listed << " against " << row.proc;
    }
}

TEST(IpAddressTest, DifferentAddressesDiffer) {
    const struct {
        const char* a;
        const char* b;
    } rows[] = {
        {"198.51.100.7", "198.51.100.8"}, {"0.0.0.0", "::"}, // an IPv4 and an IPv6 wildcard are
                                                             // different sockets' peers
        {"::ffff:0.0.0.0", "::"},         {"::1", "127.0.0.1"}, {"2001:db8::9", "2001:db8::90"},
    };
    for (const auto& row : rows)
        EXPECT_NE(*parse_listed_address(row.a), *parse_listed_address(row.b))
            << row.a << " and " << row.b;
}

TEST(IpAddressTest, RefusesWhatIsNoAddress) {
    // Ports, host names, unbalanced or empty brackets, a lone zone, five IPv4 parts or three, and
    // non-hex groups are all refused.
    for (const char* text : {"", "**", "example.org", "198.51.100.7:7654", "198.51.100", "[::1",
                             "::1]", "1.2.3.4.5", "::g", "[]", "%lo"})
        EXPECT_FALSE(parse_listed_address(text)) << text;
    // A /proc word must be exactly 8 or 32 hex digits with nothing around it, so seven, nine or 31
    // digits, a non-hex letter, a sign or a trailing space give no value.
    for (const char* hex : {"", "076433C", "076433C6A", "076433G6", "+76433C6",
                            "0000000000000000FFFF0000076433C", "076433C6 "})
        EXPECT_FALSE(parse_proc_address(hex)) << hex;
}

TEST(ProcNetSocketTest, ReadsTheKernelsLinesAndNothingElse) {
    const std::string tcp =
        "   0: 0A0200C0:9C40 076433C6:4E20 01 00000000:00000000 00:00000000 00000000   120 "
        "       0 1001 1 00000000ff014465 20 4 30 10 -1";
    // The assertions below read the ports 9C40 and 4E20 as 40000 and 20000, so a port is taken as
    // a plain hexadecimal number and is not byte-swapped like the address words.
    const std::optional<ProcNetSocket> s = parse_proc_net_line(tcp);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->local, *parse_listed_address("192.0.2.10"));
    EXPECT_EQ(s->local_port, 40000);
    EXPECT_EQ(s->remote, *parse_listed_address("198.51.100.7"));
    EXPECT_EQ(s->remote_port, 20000);
    EXPECT_FALSE(s->remote_unspecified);
    EXPECT_EQ(s->peer(), *parse_listed_address("198.51.100.7"));
    EXPECT_EQ(s->inode, 1001u);

    // A listener's peer is its local address, as peer_ip_of has it.
    const std::optional<ProcNetSocket> listener = parse_proc_net_line(
        "   0: 00000000000000000000000001000000:1DE9 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000   120        0 1002 1 00000000ff014466 100 0 0 "
        "10 0");
    ASSERT_TRUE(listener);
    // An all-zero remote marks the socket unspecified, and peer() then returns the local address
    // ::1 instead of the zero remote.
    EXPECT_TRUE(listener->remote_unspecified);
    EXPECT_EQ(listener->peer(), *parse_listed_address("::1"));
    EXPECT_EQ(listener->local_port, 7657);

    // The exact field count of udp's shorter lines is enough.
    const std::optional<ProcNetSocket> udp = parse_proc_net_line(
        " 2178: 00000000:270F 00000000:0000 07 00000000:00000000 00:00000000 00000000   120    "
        "    0 1004");
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->inode, 1004u);

    // Refused lines are the header, an empty line, the TIME_WAIT line, a line cut after the uid, a
    // slot without its colon, an address without a port, a three-digit port, a lowercase port
    // (although lowercase address words parse) and a negative or non-numeric inode.
    for (
        const char* line : {
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
            "timeout inode",
            "",
            // TIME_WAIT: no socket of any process.
            "   3: 0A0200C0:A000 057100CB:01BB 06 00000000:00000000 03:00001770 00000000     0 "
            "       0 0 3 00000000a1b2c3d6",
            "   0: 0A0200C0:9C40 076433C6:4E20 01 00000000:00000000 00:00000000 00000000   120",
            "   0 0A0200C0:9C40 076433C6:4E20 01 00000000:00000000 00:00000000 00000000 120 0 1001",
            "   0: 0A0200C0 076433C6:4E20 01 00000000:00000000 00:00000000 00000000 120 0 1001",
            "   0: 0A0200C0:9C4 076433C6:4E20 01 00000000:00000000 00:00000000 00000000 120 0 1001",
            "   0: 0A0200C0:9c40 076433C6:4E20 01 00000000:00000000 00:00000000 00000000 120 0 "
            "1001",
            "   0: 0A0200C0:9C40 076433C6:4E20 01 00000000:00000000 00:00000000 00000000 120 0 -1",
            "   0: 0A0200C0:9C40 076433C6:4E20 01 00000000:00000000 00:00000000 00000000 120 0 1x",
        })
        EXPECT_FALSE(parse_proc_net_line(line)) << line;
}
