/*
 * Runs ConnectionScanner against fake `ss` and `netstat` executables that FakeTool installs. Its
 * tests check the parsed records against fixture tables, which tool is chosen and with which
 * arguments, strict decoding in the locale's encoding, line endings, record order, and that a
 * hanging tool is killed and reaped. They also check which descriptors the tool inherits. Each
 * FixtureRow pairs an Expected record with whether it survives the only_i2p filter, so one table
 * serves both filter settings through expect_records. Most tests pin LC_ALL with ScopedEnv,
 * because decoding depends on the locale.
 */
#include "scanner/ConnectionScanner.h"

#include "ExpectedRecord.h"
#include "RealOutput.h"
#include "support/FakeTool.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velquor {
namespace {

using test::Expected;
using test::FakeTool;
using test::FixtureRow;

// A well-formed ss line with a netid, a remote port of 7654 and a java process. Tests use it as
// the one line known to yield a record under the default filter.
const std::string I2P_LINE =
    "tcp ESTAB 0 0 192.0.2.10:612 198.51.100.7:7654 users:((\"java\",pid=812,fd=87))";

// Sets an environment variable for one test and puts it back.
class ScopedEnv {
  public:
    // The old value is copied into a std::string before setenv runs, because the pointer getenv
    // returns may not stay valid once the variable is overwritten.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* p = std::getenv(name))
            old_ = p;
        ::setenv(name, value, 1);
    }
    // Unsets the variable when it had no value before, so a test that set it leaves no trace.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Borrowed, not copied, so the name passed in must outlive the guard; every caller here passes
    // a string literal.
    const char* name_;
    // nullopt means the variable was unset, which differs from it being set to an empty string.
    std::optional<std::string> old_;
};

// proto comes last with a default of "tcp", so only udp and tcp6 rows need to name it.
Expected tcp(std::int64_t recv_q, std::int64_t send_q, std::string local_ip,
             std::int64_t local_port, std::string remote_ip, std::int64_t remote_port,
             std::string state, std::optional<std::int64_t> pid, std::optional<std::string> name,
             std::string label, std::string proto = "tcp") {
    return {proto,       recv_q, send_q, local_ip, local_port, remote_ip,
            remote_port, state,  pid,    name,     label};
}

// The neighbouring rows pin the filter's edges. The java at local port 9999 is dropped while the
// JAVA at 10000 is kept, and java8 is dropped. Rows classed i2p_likely by a hinted port are kept
// even with no process.
const std::vector<FixtureRow> SS_NETID = {
    {tcp(0, 0, "127.0.0.53%lo", 53, "0.0.0.0", 0, "UNCONN", 512, "systemd-resolve", "unknown",
         "udp"),
     false},
    {tcp(0, 0, "0.0.0.0", 20655, "0.0.0.0", 0, "UNCONN", 812, "java", "unknown", "udp"), true},
    {tcp(0, 0, "::", 22716, "::", 0, "UNCONN", 812, "java", "unknown", "udp"), true},
    {tcp(0, 0, "*", 123, "*", 0, "UNCONN", {}, {}, "unknown", "udp"), false},
    {tcp(0, 50, "127.0.0.1", 7657, "0.0.0.0", 0, "LISTEN", 812, "java", "i2p_likely"), true},
    {tcp(0, 128, "0.0.0.0", 4444, "0.0.0.0", 0, "LISTEN", 812, "java", "i2p_likely"), true},
    {tcp(0, 4096, "0.0.0.0", 22, "0.0.0.0", 0, "LISTEN", 640, "sshd", "listener"), false},
    {tcp(0, 50, "::1", 7657, "::", 0, "LISTEN", 812, "java", "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 40122, "198.51.100.7", 7654, "ESTAB", 812, "java", "i2p_likely"),
     true},
    {tcp(0, 36, "192.0.2.10", 7657, "198.51.100.20", 51514, "ESTAB", {}, {}, "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 22, "203.0.113.5", 50022, "ESTAB", 1290, "sshd", "unknown"), false},
    {tcp(0, 0, "2001:db8::10", 23456, "2001:db8:1::7", 443, "ESTAB", 812, "java", "unknown"), true},
    {tcp(0, 0, "fd00::5", 612, "fd00::9", 7654, "ESTAB", 812, "java", "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 33010, "198.51.100.44", 4445, "ESTAB", 901, "I2P Router",
         "i2p_likely"),
     true},
    {tcp(0, 0, "192.0.2.10", 41000, "198.51.100.9", 7654, "TIME-WAIT", {}, {}, "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 9999, "198.51.100.30", 443, "ESTAB", 812, "java", "unknown"), false},
    {tcp(0, 0, "192.0.2.10", 10000, "198.51.100.30", 443, "ESTAB", 812, "JAVA", "unknown"), true},
    {tcp(0, 0, "192.0.2.10", 20001, "198.51.100.31", 443, "ESTAB", 815, "java8", "unknown"), false},
    {tcp(12, 0, "::ffff:192.0.2.10", 7659, "::ffff:203.0.113.9", 50200, "ESTAB", 812, "java",
         "i2p_likely"),
     true},
    {tcp(0, 128, "127.0.0.1", 20000, "0.0.0.0", 0, "LISTEN", 812, "java", "listener"), true},
};

// Every row here uses the default "tcp" proto, even the UNCONN ones, since this fixture's lines
// have no netid column to tell them apart.
const std::vector<FixtureRow> SS_NO_NETID = {
    {tcp(0, 128, "0.0.0.0", 4444, "0.0.0.0", 0, "LISTEN", 812, "java", "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 612, "198.51.100.7", 7654, "ESTAB", 812, "java", "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 22, "203.0.113.5", 50022, "ESTAB", 1290, "sshd", "unknown"), false},
    {tcp(0, 0, "192.0.2.10", 655, "198.51.100.7", 7654, "UNCONN", {}, {}, "i2p_likely"), true},
    {tcp(0, 50, "::1", 7657, "::", 0, "LISTEN", {}, {}, "i2p_likely"), true},
    {tcp(0, 0, "192.0.2.10", 10000, "198.51.100.30", 443, "ESTAB", 812, "Java", "unknown"), true},
    {tcp(0, 0, "*", 123, "*", 0, "UNCONN", {}, {}, "unknown"), false},
    {tcp(0, 0, "2001:db8::10", 20002, "2001:db8:1::7", 443, "ESTAB", 812, "java", "unknown"), true},
};

// netstat's own spellings are expected as printed: ESTABLISHED, TIME_WAIT, tcp6, and process names
// such as "sshd:".
const std::vector<FixtureRow> NETSTAT = {
    {tcp(0, 0, "0.0.0.0", 4444, "0.0.0.0", 0, "LISTEN", 812, "java", "i2p_likely"), true},
    {tcp(0, 0, "0.0.0.0", 22, "0.0.0.0", 0, "LISTEN", 640, "sshd:", "listener"), false},
    {tcp(0, 0, "192.0.2.10", 612, "198.51.100.7", 7654, "ESTABLISHED", 812, "java", "i2p_likely"),
     true},
    {tcp(0, 36, "192.0.2.10", 7657, "198.51.100.20", 51514, "ESTABLISHED", {}, {}, "i2p_likely"),
     true},
    {tcp(0, 0, "192.0.2.10", 20000, "198.51.100.30", 443, "ESTABLISHED", 812, "java", "unknown"),
     true},
    {tcp(0, 0, "192.0.2.10", 20001, "198.51.100.31", 443, "ESTABLISHED", 904, "my", "unknown"),
     false},
    {tcp(0, 0, "192.0.2.10", 41000, "198.51.100.9", 7654, "TIME_WAIT", {}, {}, "i2p_likely"), true},
    {tcp(0, 0, "::", 7657, "::", 0, "LISTEN", 812, "java", "i2p_likely", "tcp6"), true},
    {tcp(0, 0, "::1", 7657, "::1", 613, "ESTABLISHED", 812, "java", "i2p_likely", "tcp6"), true},
    {tcp(0, 0, "2001:db8::10", 20002, "2001:db8:1::7", 443, "ESTABLISHED", 812, "JAVA", "unknown",
         "tcp6"),
     true},
};

// Shared by odd(), so every ODD_LINES row that uses it has the same addresses.
const std::string E_LOCAL = "192.0.2.10";
const std::string E_REMOTE = "198.51.100.7";

// Fixes all fields but pid and name, so the ODD_LINES rows built with it differ only in their
// process column.
Expected odd(std::optional<std::int64_t> pid, std::optional<std::string> name) {
    return tcp(0, 0, E_LOCAL, 612, E_REMOTE, 7654, "ESTAB", pid, name, "i2p_likely");
}

// The pid 4294967296 does not fit in 32 bits, so it must survive as an int64. The send queue of -3
// is kept as a negative number.
const std::vector<FixtureRow> ODD_LINES = {
    // A heading line fits the grammar; only the filter keeps it out.
    {tcp(0, 0, "Local", 0, "Address", 0, "State", {}, {}, "unknown"), false},
    {odd(812, "java"), true},
    {odd(77, "we\u00a0ird (name) )"), true},
    {odd({}, {}), true},
    {odd(6, "x"), true},
    {tcp(0, 0, "fd00::1", 7660, "*", 0, "UNCONN", {}, {}, "i2p_likely", "udp"), true},
    {odd({}, "java"), true},
    {odd(4294967296, "java"), true},
    {odd(42, std::string(16384, 'x')), true},
    {tcp(0, -3, E_LOCAL, 0, E_REMOTE, 7654, "ESTAB", {}, {}, "i2p_likely"), true},
};

// For each fixture the fake tool is installed once, then scanned with the filter on and off.
// expect_records uses only_i2p to decide which rows must appear.
TEST(Scan, RecordedOutputThroughFakeTools) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    struct Case {
        std::string fixture, tool;
        const std::vector<FixtureRow>* rows;
    };
    const std::vector<Case> cases = {
        {"ss_netid.txt", "ss", &SS_NETID},     {"ss_no_netid.txt", "ss", &SS_NO_NETID},
        {"netstat.txt", "netstat", &NETSTAT},  {"odd_lines.txt", "ss", &ODD_LINES},
        {"ss_real.txt", "ss", &test::SS_REAL}, {"netstat_real.txt", "netstat", &test::NETSTAT_REAL},
    };
    for (const Case& c : cases) {
        // A fresh FakeTool per case, so a tool from an earlier case cannot answer this one.
        FakeTool fake;
        fake.install(c.tool, test::test_data(c.fixture));
        for (bool only_i2p : {true, false}) {
            SCOPED_TRACE(c.fixture + (only_i2p ? " filtered" : " unfiltered"));
            ConnectionScanner scanner(only_i2p);
            test::expect_records(scanner.scan(), *c.rows, only_i2p);
        }
    }
}

TEST(Scan, ToolChoice) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    const std::string netstat_line = "tcp 0 0 192.0.2.20:612 198.51.100.7:7654 ESTABLISHED 9/x";
    {
        FakeTool fake;
        // With neither tool present, the scan yields nothing rather than failing.
        EXPECT_TRUE(ConnectionScanner().scan().empty()) << "neither tool";
        fake.install("netstat", netstat_line + "\n");
        auto records = ConnectionScanner().scan();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].local_ip, "192.0.2.20");
        // ss is looked up at every scan.
        fake.install("ss", I2P_LINE + "\n");
        records = ConnectionScanner().scan();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].local_ip, "192.0.2.10");
        // Without ss the scan falls back to netstat again. That makes two netstat runs (here and
        // before ss was added) against one ss run, which the argument lists below expect.
        fake.remove("ss");
        EXPECT_EQ(ConnectionScanner().scan().size(), 1u);
        // Each tool ran once per scan that chose it, with exactly its argument vector.
        const std::vector<std::vector<std::string>> netstat_argv(2, {"netstat", "-antp"});
        const std::vector<std::vector<std::string>> ss_argv(1, {"ss", "-H", "-tupan"});
        std::vector<std::vector<std::string>> seen;
        for (const auto& call : fake.calls("netstat"))
            seen.push_back(call.argv);
        EXPECT_EQ(seen, netstat_argv);
        seen.clear();
        for (const auto& call : fake.calls("ss"))
            seen.push_back(call.argv);
        EXPECT_EQ(seen, ss_argv);
    }
    {
        // An ss that fails to start leaves no second try with netstat.
        FakeTool fake;
        fake.install("netstat", netstat_line + "\n");
        // The file exists and is executable, so ss is found, but it cannot start because its
        // interpreter is missing.
        test::write_file(fake.dir() + "/ss", "#!/nonexistent/interpreter\n");
        ::chmod((fake.dir() + "/ss").c_str(), 0755);
        EXPECT_TRUE(ConnectionScanner().scan().empty());
    }
    {
        // The exit status is ignored; standard error is not parsed.
        FakeTool fake;
        // Exit status 3 and a last line with no line break: both lines still count, giving 2.
        fake.install("ss", I2P_LINE + "\n" + I2P_LINE, 3);
        EXPECT_EQ(ConnectionScanner().scan().size(), 2u);
        // The line goes only to standard error, so no record comes from it.
        fake.install_script("ss", "echo '" + I2P_LINE + "' >&2; exit 1");
        EXPECT_TRUE(ConnectionScanner().scan().empty());
    }
}

TEST(Scan, DecodesStrictlyInTheLocaleEncoding) {
    FakeTool fake;
    const std::string named = "tcp ESTAB 0 0 192.0.2.10:612 198.51.100.7:7654 "
                              "users:((\"r\xc3\xb6uter\",pid=5,fd=1))\n";
    // Each entry is a byte sequence that strict UTF-8 decoding rejects.
    const std::vector<std::string> bad = {
        "\xff",
        "\x80",
        "\xc0\xaf",
        "\xe0\x80\xaf",
        "\xf0\x80\x80\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xe2\x82",
        "\xc3",
        "\xf8\x88\x80\x80\x80",
    };
    // The C locale's ASCII is taken as UTF-8.
    for (const char* locale : {"C.UTF-8", "C"}) {
        ScopedEnv env("LC_ALL", locale);
        SCOPED_TRACE(locale);
        // Reinstalled in each locale pass, so the bad output set inside the loop does not carry
        // over.
        fake.install("ss", named + I2P_LINE);
        auto records = ConnectionScanner().scan();
        ASSERT_EQ(records.size(), 2u);
        // The name keeps its UTF-8 bytes unchanged.
        EXPECT_EQ(records[0].process_name, "r\xc3\xb6uter");
        for (const std::string& bytes : bad) {
            SCOPED_TRACE(testing::PrintToString(bytes));
            // One undecodable byte anywhere spoils the whole output.
            fake.set_output("ss", named + "tcp ESTAB 0 0 a:1 b:7654 users:((\"" + bytes +
                                      "\",pid=1))\n" + I2P_LINE);
            EXPECT_TRUE(ConnectionScanner().scan().empty());
        }
    }
}

TEST(Scan, LineEnds) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    FakeTool fake;
    const std::string meg(1 << 20, 'x');
    // Line ends here are CRLF, a lone CR, LF, and two empty lines. Counting the lines gives
    // I2P_LINE three times, then the 1 MiB line of x, then I2P_LINE again. The x line yields
    // nothing, so 4 records.
    fake.install("ss", I2P_LINE + "\r\n" + I2P_LINE + "\r" + I2P_LINE + "\n\r\n\n" + meg + "\r" +
                           I2P_LINE);
    EXPECT_EQ(ConnectionScanner().scan().size(), 4u);
    // A 1 MiB output with no line break at all yields no record.
    fake.set_output("ss", meg);
    EXPECT_TRUE(ConnectionScanner().scan().empty());
}

TEST(Scan, OnlyI2pOffKeepsEveryRecordInLineOrder) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    FakeTool fake;
    std::string output;
    // Ports 1 to 300 with no process and no peer. None is hinted, so the filter drops them all.
    for (int port = 1; port <= 300; ++port)
        output += "udp UNCONN 0 0 192.0.2.10:" + std::to_string(port) + " *:*\n";
    fake.install("ss", output);
    ConnectionScanner scanner;
    EXPECT_TRUE(scanner.scan().empty());
    // only_i2p is read at each scan, so flipping it on the same scanner changes the next result.
    scanner.only_i2p = false;
    const auto records = scanner.scan();
    ASSERT_EQ(records.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(records[i].local_port, i + 1);
        EXPECT_EQ(records[i].classification, "unknown");
    }
}

// The child that the scan started for a hanging tool is gone, not left as a zombie.
void expect_reaped(const std::string& pid_file) {
    // The script wrote its own pid to this file ($0.pid) before it started hanging.
    ASSERT_TRUE(test::file_exists(pid_file));
    const pid_t pid = std::stoi(test::read_file(pid_file));
    // With WNOHANG, 0 means the child is still running and unreaped. -1 with ECHILD means it is no
    // longer a child of this program, because the scan already reaped it.
    const pid_t waited = ::waitpid(pid, nullptr, WNOHANG);
    // Saved at once, because the kill and waitpid below would overwrite errno.
    const int err = errno;
    if (waited == 0) {
        // Still running, and still this program's own child: the scan did not end it, so
        // the test does, rather than leave it behind.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(waited, -1);
    EXPECT_EQ(err, ECHILD);
    // A missing /proc entry shows the process is gone entirely, not just out of reach of waitpid.
    EXPECT_FALSE(test::file_exists("/proc/" + std::to_string(pid)));
}

TEST(Scan, HangingToolIsKilledAndReaped) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    // The tool hangs until the scan kills it, and at the latest until this program ends.
    const std::string hang =
        "exec /usr/bin/tail --pid=" + std::to_string(::getpid()) + " -f /dev/null";
    // The second script closes its output before hanging, so the scan sees end of output yet must
    // still kill and reap a tool that has not exited.
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"prints, then hangs", "echo '" + I2P_LINE + "'\necho $$ > \"$0.pid\"\n" + hang},
        {"closes its output, then hangs",
         "echo '" + I2P_LINE + "'\nexec >&-\necho $$ > \"$0.pid\"\n" + hang + " >/dev/null"},
    };
    for (const auto& [what, body] : scripts) {
        SCOPED_TRACE(what);
        FakeTool fake;
        fake.install_script("ss", body);
        // A busy machine may not even let the shell note its pid before the deadline;
        // such a run shows nothing, and the next one gets twice the time.
        ConnectionScanner scanner;
        // The timeout doubles from 500 ms up to 64 s, so there are at most eight tries: 500, 1000,
        // ..., 64000 ms.
        for (auto timeout = std::chrono::milliseconds(500); timeout <= std::chrono::seconds(64);
             timeout *= 2) {
            scanner.tool_timeout = timeout;
            // Empty even though a line was printed: output from a tool that timed out is not used.
            EXPECT_TRUE(scanner.scan().empty());
            if (test::file_exists(fake.dir() + "/ss.pid"))
                break;
        }
        expect_reaped(fake.dir() + "/ss.pid");
    }
}

TEST(Scan, ToolGetsOnlyStdioDescriptors) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    FakeTool fake;
    // One ss line per open descriptor of the tool (its own script file aside): the local
    // port is the descriptor, the name tells whether it is /dev/null.
    fake.install_script("ss", R"sh(n=0
while [ $n -lt 1024 ]; do
  f=/proc/self/fd/$n
  if [ -e $f ] && ! [ $f -ef "$0" ]; then
    if [ $f -ef /dev/null ]; then k=null; else k=other; fi
    echo "tcp ESTAB 0 0 192.0.2.1:$n 198.51.100.1:7654 users:((\"$k\",pid=1,fd=$n))"
  fi
  n=$((n+1))
done)sh");
    // A descriptor without close-on-exec, as another library might leave one.
    const int stray = ::open("/dev/null", O_RDONLY);
    // A descriptor of 3 or above is outside stdio, so inheriting it would show up as an extra
    // record.
    ASSERT_GE(stray, 3);
    const auto records = ConnectionScanner().scan();
    ::close(stray);
    // Exactly descriptors 0 to 2, so the stray descriptor was not passed on. Standard input and
    // error are /dev/null, while standard output is the stream the scan reads.
    ASSERT_EQ(records.size(), 3u);
    const std::vector<std::string> kinds = {"null", "other", "null"};
    for (int fd = 0; fd < 3; ++fd) {
        EXPECT_EQ(records[fd].local_port, fd);
        EXPECT_EQ(records[fd].process_name, kinds[fd]);
    }
}

} // namespace
} // namespace velquor
