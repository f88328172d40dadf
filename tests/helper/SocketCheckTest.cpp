#include "helper/SocketCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace velquor::helper;

namespace {

// A /proc tree of three processes: 4242 holds an IPv4 connection to 198.51.100.7 from
// local port 40000 to its port 20000, an IPv6 listener on [::]:7657, a dual-stack
// connection from port 50000 to 198.51.100.9:443, an unconnected UDP socket on
// 0.0.0.0:9999, an IPv6 connection from [2001:db8::5]:10001 to [2001:db8::9]:443, and
// descriptors that are no sockets; 5151 holds connections from port 22 to
// 198.51.100.7:50022 and to 203.0.113.5:54321; 6161 has no fd folder (ended, or not
// readable).
const std::string PROC = VELQUOR_TEST_DATA_DIR "/proc";

} // namespace

TEST(SocketCheckTest, ReadsTheSocketsThatAProcessHolds) {
    int error = -1;
    std::vector<std::uint64_t> inodes = socket_inodes(PROC, 4242, error);
    std::sort(inodes.begin(), inodes.end());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(inodes, (std::vector<std::uint64_t>{1001, 1002, 1003, 1004, 1005}));

    inodes = socket_inodes(PROC, 6161, error);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(inodes.empty());
}

TEST(SocketCheckTest, ASocketToThePeerThatTheKeepRuleCountsAndNoOther) {
    const std::string not_i2p = "is I2P-related: no hinted port, and not java or i2pd on a "
                                "port of 10000 or more";
    const struct {
        pid_t pid;
        const char* comm;
        const char* peer;
        std::string refusal; // empty: the check passes
    } rows[] = {
        {4242, "java", "198.51.100.7", ""},
        {4242, "JAVA", "198.51.100.7", ""},
        {4242, "i2pd", "198.51.100.7", ""},
        {4242, "I2Pd", "198.51.100.7", ""},
        {4242, "java8", "198.51.100.7", "no socket of process 4242 to 198.51.100.7 " + not_i2p},
        {4242, "sshd", "198.51.100.7", "no socket of process 4242 to 198.51.100.7 " + not_i2p},
        {4242, "", "198.51.100.7", "no socket of process 4242 to 198.51.100.7 " + not_i2p},
        // A hinted port counts whatever the name; a listener's peer is its local address.
        {4242, "sleep", "::", ""},
        {4242, "sleep", "*", ""},
        {4242, "java", "0.0.0.0", "no socket of process 4242 to 0.0.0.0 " + not_i2p},
        // The dual-stack socket, named either way.
        {4242, "java", "198.51.100.9", ""},
        {4242, "java", "::ffff:198.51.100.9", ""},
        {4242, "java", "2001:db8::9", ""},
        {4242, "java", "[2001:DB8::0:9]", ""},
        {4242, "java", "2001:db8::5", "process 4242 holds no socket to 2001:db8::5"},
        // 5151's sockets are not 4242's.
        {4242, "java", "203.0.113.5", "process 4242 holds no socket to 203.0.113.5"},
        {5151, "sshd", "198.51.100.7", "no socket of process 5151 to 198.51.100.7 " + not_i2p},
        {5151, "sshd", "203.0.113.5", "no socket of process 5151 to 203.0.113.5 " + not_i2p},
        // The remote port 50022 makes the same socket count for a router.
        {5151, "java", "198.51.100.7", ""},
        {5151, "java", "192.0.2.10", "process 5151 holds no socket to 192.0.2.10"},
        {6161, "java", "198.51.100.7",
         "cannot read the open files of process 6161: [Errno 2] No such file or directory"},
        {7171, "java", "198.51.100.7",
         "cannot read the open files of process 7171: [Errno 2] No such file or directory"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(refuse_unless_kept_socket(PROC, row.pid, row.comm,
                                            *parse_listed_address(row.peer), row.peer),
                  row.refusal)
            << row.pid << " " << row.comm << " " << row.peer;
    }
}
