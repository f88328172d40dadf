/*
 * Runs the installed helper program as a separate process and checks its three answers: a listing
 * from the system's own ss or netstat, a refusal with the usage text and status 2, and a terminate
 * that either refuses with status 1 or sends SIGTERM and exits 0. SetUp links the socket helper
 * under the names java, i2pd and velquor-peer, so each started process carries the link's name,
 * and TearDown removes the links. Two tests go through the program's own classes instead:
 * ConnectionScanner, which uses the helper only when running_as_root reports false, and Enforcer,
 * which, run as another account, succeeds only through a copy of the helper holding file
 * capabilities.
 */
#include "OwnIp.h"
#include "OwnedProcess.h"

#include "enforcement/Enforcer.h"
#include "scanner/ConnectionScanner.h"
#include "support/ChildProcess.h"
#include "support/FakeTool.h"
#include "support/Hang.h"
#include "support/Prerequisite.h"
#include "support/TempHome.h"
#include "system/PidFd.h"
#include "system/ToolRunner.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The helper's installed path, fixed when the test is built; every run_helper call starts it.
const std::string HELPER = VELQUOR_HELPER_PROGRAM;

struct HelperRun {
    // Stays -1 when the helper was killed by a signal, and also when run_tool_with gave no result,
    // so no expected status of 0, 1 or 2 can match by accident.
    int status = -1; // the exit status, or -1 when it did not exit
    std::string out;
    std::string err;
};

HelperRun run_helper(const Strings& args, int stdin_fd = -1) {
    Strings argv{HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    // keep_stderr lets the refusal texts be compared; stdin_fd hands a process handle to the
    // helper as its standard input, which terminate checks against its pid argument.
    const std::optional<ToolResult> r =
        run_tool_with(argv, HANG, {.stdin_fd = stdin_fd, .keep_stderr = true});
    // No result gives the default run: status -1 with empty output and error.
    if (!r)
        return {};
    return {WIFEXITED(r->status) ? WEXITSTATUS(r->status) : -1, r->out, r->err};
}

// Every refusal is one line on standard error with this prefix and one trailing newline.
std::string refusal(const std::string& why) {
    return "velquor-helper: " + why + "\n";
}

// Processes started by the test under the names the helper cares about, each a socket
// helper behind a link of that name.
class HelperProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        links_ = make_temp_dir("velquor-programs-");
        // Each link points at the same socket helper; only its name differs.
        for (const char* name : {"java", "i2pd", "velquor-peer"})
            fs::create_symlink(VELQUOR_SOCKET_HELPER, links_ + "/" + name);
    }
    void TearDown() override { remove_tree(links_); }

    std::unique_ptr<OwnedProcess> start(const std::string& name, const Strings& args) {
        return std::make_unique<OwnedProcess>(links_ + "/" + name, args);
    }

    std::string links_;
};

// The line of `out` that holds the socket's "ip:port" and the word LISTEN, or "" when there is
// none.
std::string listed_line_of(const std::string& out, const SocketEnds& ends) {
    const std::string local = ends.local_ip + ":" + std::to_string(ends.local_port);
    std::size_t at = 0;
    while ((at = out.find(local, at)) != std::string::npos) {
        // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the output.
        const std::size_t start = out.rfind('\n', at) + 1;
        // On a last line without a newline this is npos, and substr then takes the rest of the
        // output.
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(start, end - start);
        if (line.find("LISTEN") != std::string::npos)
            return line;
        // When end is npos the next find from npos fails and the loop ends.
        at = end;
    }
    return {};
}

// Fake ss and netstat on the search path would list a process named "fake"; the helper must run
// the system's tools instead, so neither output holds "fake", java appears with its real pid, and
// the fakes record no calls.
TEST_F(HelperProgramTest, ListRunsTheSystemsOwnToolWhateverTheSearchPathSays) {
    FakeTool fake;
    fake.install("ss", "tcp LISTEN 0 1 192.0.2.1:7654 0.0.0.0:* users:((\"fake\",pid=1,fd=1))\n");
    fake.install("netstat", "tcp 0 0 192.0.2.1:7654 0.0.0.0:* LISTEN 1/fake\n");
    auto java = start("java", {"listen", own_ip(1), "0", "0"});
    const SocketEnds& ends = java->sockets().at(0);
    const std::string pid = std::to_string(java->pid());

    const HelperRun ss = run_helper({"list", "ss"});
    EXPECT_EQ(ss.status, 0) << ss.err;
    EXPECT_EQ(ss.out.find("fake"), std::string::npos);
    EXPECT_NE(listed_line_of(ss.out, ends).find("users:((\"java\",pid=" + pid + ","),
              std::string::npos)
        << ss.out;

    const HelperRun netstat = run_helper({"list", "netstat"});
    EXPECT_EQ(netstat.status, 0) << netstat.err;
    EXPECT_EQ(netstat.out.find("fake"), std::string::npos);
    EXPECT_NE(listed_line_of(netstat.out, ends).find(pid + "/java"), std::string::npos)
        << netstat.out;
    EXPECT_TRUE(fake.calls("ss").empty());
    EXPECT_TRUE(fake.calls("netstat").empty());
}

// Malformed arguments are refused before any work: status 2, nothing on standard output, and the
// reason followed by the usage on standard error.
TEST_F(HelperProgramTest, RefusesWhatItDoesNotDoWithTheUsageAndDoesNothing) {
    const struct {
        Strings args;
        const char* why;
    } rows[] = {
        {{"list", "ss", "-p"}, "list takes one argument, ss or netstat"},
        {{"--version"}, "unknown job '--version'"},
        {{"terminate", "1x", "java", "127.0.0.1"}, "'1x' is not a process id"},
        {{"terminate", "4242", "java", "127.0.0.1", "extra"},
         "terminate takes three arguments: pid, process name, peer address"},
    };
    for (const auto& row : rows) {
        const HelperRun run = run_helper(row.args);
        // Status 2 marks a usage refusal, apart from the 1 that terminate gives when a check
        // fails.
        EXPECT_EQ(run.status, 2) << row.why;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refusal(std::string(row.why) +
                                   "\nusage: velquor-helper list ss|netstat\n"
                                   "       velquor-helper terminate <pid> <process name> "
                                   "<peer address>"));
    }
}

// A peer listening on a high port, and four clients: java and i2pd with a connection to
// it (kept by the router rule), an ordinary name with one (not kept), and a java without
// any connection to it.
TEST_F(HelperProgramTest, TerminateSignalsOnlyAfterEveryCheckHolds) {
    const std::string peer_ip = own_ip(2);
    auto peer = start("velquor-peer", {"listen", peer_ip, "0", "0"});
    const std::string peer_port = std::to_string(peer->sockets().at(0).local_port);
    auto java = start("java", {"connect", peer_ip, peer_port, own_ip(3)});
    auto i2pd = start("i2pd", {"connect", peer_ip, peer_port, own_ip(4)});
    auto plain = start("velquor-peer", {"connect", peer_ip, peer_port, own_ip(5)});
    auto innocent = start("java", {"listen", own_ip(6), "0", "0"});
    const std::string java_pid = std::to_string(java->pid());
    const std::string other_ip = own_ip(7);

    // A handle on the innocent java, given as standard input in the last row so that the helper
    // compares the handle's process with the pid argument.
    const PidFd innocent_handle(PidFd::system_open(innocent->pid()));
    const struct {
        const char* name;
        Strings args;
        int stdin_fd;
        std::string err;
    } refusals[] = {
        {"a wrong name",
         {"terminate", java_pid, "sshd", peer_ip},
         -1,
         refusal("process " + java_pid + " is not named sshd")},
        {"no socket to the peer",
         {"terminate", java_pid, "java", other_ip},
         -1,
         refusal("process " + java_pid + " holds no socket to " + other_ip)},
        {"an innocent java",
         {"terminate", std::to_string(innocent->pid()), "java", peer_ip},
         -1,
         refusal("process " + std::to_string(innocent->pid()) + " holds no socket to " + peer_ip)},
        {"a connection the keep rule does not count",
         {"terminate", std::to_string(plain->pid()), "velquor-peer", peer_ip},
         -1,
         refusal("no socket of process " + std::to_string(plain->pid()) + " to " + peer_ip +
                 " is I2P-related: no hinted port, and not java or i2pd on a port of 10000 or "
                 "more")},
        {"a handle on another process",
         {"terminate", java_pid, "java", peer_ip},
         innocent_handle.get(),
         refusal("standard input is a handle on process " + std::to_string(innocent->pid()) +
                 ", not on " + java_pid)},
    };
    // Each failed check exits 1 with its own reason.
    for (const auto& row : refusals) {
        SCOPED_TRACE(row.name);
        const HelperRun run = run_helper(row.args, row.stdin_fd);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, row.err);
    }
    // The refusals must leave every process running.
    for (auto* p : {peer.get(), java.get(), i2pd.get(), plain.get(), innocent.get()})
        EXPECT_TRUE(p->running()) << "nothing is signalled on a refusal";

    // The router rule's two names, fixed in the helper; a record without a name, through
    // the handle the program took at its listing.
    const HelperRun by_name =
        run_helper({"terminate", std::to_string(i2pd->pid()), "i2pd", peer_ip});
    // i2pd connected to a high port satisfies the router rule by its name alone.
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(describe_status(i2pd->wait_end(HANG)), "terminated by SIGTERM");
    // With an empty name, java's handle as standard input is what identifies the process.
    const PidFd java_handle(PidFd::system_open(java->pid()));
    const HelperRun nameless = run_helper({"terminate", java_pid, "", peer_ip}, java_handle.get());
    EXPECT_EQ(nameless.status, 0) << nameless.err;
    EXPECT_EQ(describe_status(java->wait_end(HANG)), "terminated by SIGTERM");

    // A handle on a process that has ended since, even with its number taken again.
    const HelperRun ended = run_helper({"terminate", java_pid, "java", peer_ip}, java_handle.get());
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, refusal("process " + java_pid + " has ended"));
    // Only i2pd and java were signalled.
    EXPECT_TRUE(peer->running());
    EXPECT_TRUE(plain->running());
    EXPECT_TRUE(innocent->running());
}

TEST_F(HelperProgramTest, TheScannerListsThroughTheHelperWhereItIsUsable) {
    // A fake ss that lists nothing: only the helper's own ss names the owner.
    FakeTool fake;
    // An empty listing: any pid and name found for java can only come from the helper's listing.
    fake.install("ss", "");
    auto java = start("java", {"listen", own_ip(8), "0", "0"});
    const SocketEnds& ends = java->sockets().at(0);
    PrivilegedHelper helper(HELPER);
    ConnectionScanner scanner;
    scanner.helper = &helper;
    // True only when java's socket appears with java's pid and name; false when the socket is
    // missing or unowned.
    auto listed = [&] {
        for (const ConnectionRecord& rec : scanner.scan())
            if (rec.local_ip == ends.local_ip && rec.local_port == ends.local_port)
                return rec.pid == java->pid() && rec.process_name == "java";
        return false;
    };

    // Not running as root, the scanner lists through the helper.
    helper.running_as_root = [] { return false; };
    EXPECT_TRUE(listed());
    // Running as root, the scanner skips the helper and runs ss from the search path, which is the
    // fake.
    helper.running_as_root = [] { return true; };
    EXPECT_FALSE(listed());
    // Exactly one call, from the second scan, shows the first scan never ran the fake ss.
    EXPECT_EQ(fake.calls("ss").size(), 1u);
}

// Sets file capabilities on a copy of the helper, as the package's postinst does with
// setcap: "" when set, else why not.
std::string give_capabilities(const std::string& path) {
    // Revision 2 with the effective flag; CAP_DAC_READ_SEARCH, CAP_SYS_PTRACE and CAP_KILL are all
    // below 32, so data[0] alone holds them.
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    caps.data[0].permitted =
        (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_SYS_PTRACE) | (1u << CAP_KILL);
    // Writing security.capability takes root, which the calling test checks first.
    if (::setxattr(path.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0) != 0)
        return std::string("cannot set file capabilities: ") + std::strerror(errno);
    return {};
}

// Another account's process, seen from an ordinary user: the enforcer hands it over to
// the helper, whose refusal is the record's message, and which ends it once the helper
// holds its capabilities.
TEST_F(HelperProgramTest, AnotherAccountsProcessIsSignalledThroughTheHelperOnly) {
    // Without root the test fails when prerequisite_missing reports the need as required, and
    // skips otherwise.
    if (::geteuid() != 0) {
        if (prerequisite_missing("root, to run the enforcer as another account"))
            FAIL() << "needs root";
        GTEST_SKIP() << "needs root";
    }
    const std::string peer_ip = own_ip(9);
    auto peer = start("velquor-peer", {"listen", peer_ip, "0", "0"});
    const std::string peer_port = std::to_string(peer->sockets().at(0).local_port);
    auto java = start("java", {"connect", peer_ip, peer_port, own_ip(10)});

    // The copies sit where the account may run them; the run folder is only traversable.
    const std::string dir = make_temp_dir("velquor-helper-");
    // 0711 lets nobody reach the copies by their full path without being able to list the folder.
    ASSERT_EQ(::chmod(TempHome::run_dir().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string bare = dir + "/bare", capable = dir + "/capable";
    fs::copy_file(HELPER, bare);
    fs::copy_file(HELPER, capable);
    // Without the capable copy, the last case could not pass.
    if (const std::string why = give_capabilities(capable); !why.empty())
        FAIL() << why;

    JSONStore store;
    // The peer is blocked and killing is switched on, so maybe_enforce tries to end the record's
    // process.
    store.blocklist = boost::json::parse("{\"ips\": [\"" + peer_ip + "\"]}");
    store.config = boost::json::parse(R"({"kill_blocked_connections": true})");
    // The record describes java's real connection to the peer, so the checks of the helper hold
    // for it.
    ConnectionRecord rec;
    rec.proto = "tcp";
    rec.local_ip = own_ip(10);
    rec.local_port = java->sockets().at(0).local_port;
    rec.remote_ip = peer_ip;
    rec.remote_port = peer->sockets().at(0).local_port;
    rec.state = "ESTAB";
    rec.pid = java->pid();
    rec.process_name = "java";
    // As the account nobody, in a child; the enforcer's message is the child's answer.
    auto enforce_as_nobody = [&](const std::string& helper_path) {
        // The child drops its groups and group ids before its user id, because once the user id is
        // nobody it may no longer change them.
        return output_of([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                return std::string("cannot become nobody");
            PrivilegedHelper helper(helper_path);
            Enforcer enforcer(store);
            enforcer.helper = &helper;
            // The second member of maybe_enforce's result is its message.
            return enforcer.maybe_enforce(rec).second;
        });
    };

    const std::string pid = std::to_string(java->pid());
    // With no helper at that path, the message carries EPERM from the attempt to signal another
    // account's process.
    EXPECT_EQ(enforce_as_nobody(dir + "/missing"),
              "failed to terminate pid " + pid + ": [Errno 1] " + std::strerror(EPERM));
    // The copy without capabilities runs but cannot read java's open files as nobody, and its
    // refusal becomes the message.
    EXPECT_EQ(enforce_as_nobody(bare), "failed to terminate pid " + pid +
                                           ": cannot read the open files of process " + pid +
                                           ": [Errno 13] " + std::strerror(EACCES));
    // Both failures left java running.
    EXPECT_TRUE(java->running());
    EXPECT_EQ(enforce_as_nobody(capable), "terminated pid " + pid + " (java)");
    EXPECT_EQ(describe_status(java->wait_end(HANG)), "terminated by SIGTERM");
    // Only the process holding the connection ended; the peer's server did not.
    EXPECT_TRUE(peer->running());

    ::chmod(TempHome::run_dir().c_str(), 0700);
    remove_tree(dir);
}

} // namespace
} // namespace velquor::test
