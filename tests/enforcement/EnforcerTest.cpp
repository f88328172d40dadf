/*
 * Tests Enforcer::maybe_enforce against real child processes. Each case starts /bin/sleep with a
 * chosen argv[0], builds a blocked connection record carrying its pid and a process name, and
 * compares the returned (done, message) pair with the expected one. The signal that finally ends
 * the child shows whether the enforcer sent SIGTERM, because end_signal uses SIGKILL only on a
 * child still running. The pidfd_open_call seam is replaced, either to count calls or to act as a
 * kernel without pidfd_open, so both signalling paths are checked.
 */
#include "enforcement/Enforcer.h"

#include "support/ChildProcess.h"
#include "support/ListedName.h"
#include "support/TempHome.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace json = boost::json;
using namespace velquor;
using test::ChildProcess;

namespace {

// The only address in the blocklist that reset_store writes; a record with it on either side
// belongs to a blocked peer.
const char* const BLOCKED = "198.51.100.7";

// /bin/sleep started by the test with an argv[0] of its choice; it never ends by itself.
ChildProcess sleeper(const std::string& argv0 = "/bin/sleep") {
    // The child always executes /bin/sleep, so its command name stays that of sleep while argv[0]
    // carries the name under test.
    return ChildProcess::spawn("/bin/sleep", {argv0, "infinity"});
}

// The signal that ended the child, after ending it with SIGKILL unless already ended. A
// SIGTERM sent earlier decides the exit at once (its default action is fatal), so SIGKILL
// here means no SIGTERM ever reached the child.
int end_signal(ChildProcess& child) {
    // -1 means the child exited normally instead of dying by a signal.
    const int status = child.kill_and_reap();
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// A TCP connection from a local address to BLOCKED. Only the pid and process name vary between
// cases.
ConnectionRecord blocked_rec(std::optional<std::int64_t> pid, std::optional<std::string> name) {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = 612;
    r.remote_ip = BLOCKED;
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.pid = pid;
    r.process_name = std::move(name);
    r.observed_at = "2024-05-01T10:00:05+00:00";
    r.classification = "i2p_likely";
    // Stale on purpose: only the store's answer decides.
    r.action = "observe";
    return r;
}

// The search goes on past the inserted text, so a replacement that contains `from` is not scanned
// again. For example, replacing "{pid}" with "{pid}x" runs only once.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

class EnforcerTest : public testing::Test {
  protected:
    void SetUp() override { reset_store(); }

    // Every case starts with enforcement on and BLOCKED in the blocklist, and each table row
    // changes only what it tests.
    void reset_store() {
        // Wiping first means nothing an earlier case saved under the temporary home is there when
        // the new store is made.
        test::TempHome::wipe();
        store = std::make_unique<JSONStore>();
        store->blocklist = json::parse(R"({"ips":["198.51.100.7"]})");
        store->config = json::parse(R"({"kill_blocked_connections":true})");
    }

    std::unique_ptr<JSONStore> store;
};

} // namespace

// Each row changes one condition on a blocked record with enforcement on and expects a refusal
// with the exact message. An empty message means the peer was not treated as blocked at all.
TEST_F(EnforcerTest, DeclinesWithoutOpeningAnyProcess) {
    using Arrange = std::function<void(ConnectionRecord&, JSONStore&)>;
    const struct {
        const char* name;
        Arrange arrange;
        const char* message; // {pid} stands for the record's pid
    } rows[] = {
        {"peer not blocked", [](auto& r, auto&) { r.remote_ip = "203.0.113.9"; }, ""},
        {"blocked, record says block, store says observe",
         [](auto& r, auto& s) {
             // The record's own action is ignored; the emptied blocklist makes the peer unblocked.
             r.action = "block";
             s.blocklist = json::parse(R"({"ips":[]})");
         },
         ""},
        {"enforcement off",
         [](auto&, auto& s) { s.config = json::parse(R"({"kill_blocked_connections":false})"); },
         "block policy logged only"},
        {"enforcement flag missing", [](auto&, auto& s) { s.config = json::parse("{}"); },
         "block policy logged only"},
        {"enforcement flag empty text",
         [](auto&, auto& s) { s.config = json::parse(R"({"kill_blocked_connections":""})"); },
         "block policy logged only"},
        {"configuration is an array", [](auto&, auto& s) { s.config = json::parse("[true]"); },
         "block policy logged only"},
        {"no pid", [](auto& r, auto&) { r.pid.reset(); }, "no pid available to terminate"},
        {"init", [](auto& r, auto&) { r.pid = 1; },
         "failed to terminate pid 1: refusing to signal init"},
        {"this program", [](auto& r, auto&) { r.pid = ::getpid(); },
         "failed to terminate pid {pid}: refusing to signal this program"},
        // Narrowed to pid_t this would be the child's pid.
        {"beyond pid_t", [](auto& r, auto&) { r.pid = (std::int64_t{1} << 32) + *r.pid; },
         "failed to terminate pid {pid}: process id out of range"},
        {"zero", [](auto& r, auto&) { r.pid = 0; },
         "failed to terminate pid 0: process id out of range"},
        {"negative", [](auto& r, auto&) { r.pid = -1; },
         "failed to terminate pid -1: process id out of range"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows change the store, so each row gets a new one before its own change is applied.
        reset_store();
        ChildProcess child = sleeper();
        ConnectionRecord rec = blocked_rec(child.pid(), "sleep");
        row.arrange(rec, *store);
        Enforcer enforcer(*store);
        int opened = 0;
        // Counts any attempt to open the process. Every row expects zero, so each refusal must
        // happen before a pidfd is opened.
        enforcer.pidfd_open_call = [&](pid_t) {
            ++opened;
            errno = ESRCH;
            return -1;
        };
        std::string message = row.message;
        // Rows with no pid put 0 here, but only rows whose message contains {pid} use it.
        replace_all(message, "{pid}", std::to_string(rec.pid.value_or(0)));
        EXPECT_EQ(enforcer.maybe_enforce(rec), std::make_pair(false, message));
        EXPECT_EQ(opened, 0);
        // SIGKILL shows that nothing signalled the child, not even through a path that skips
        // pidfd_open.
        EXPECT_EQ(end_signal(child), SIGKILL);
    }
}

// Each row varies the listed name, the child's argv[0], the side on which the blocked address
// appears, or the signalling path, and states whether the child should get SIGTERM.
TEST_F(EnforcerTest, SignalsOnlyAProcessThatStillCarriesTheListedName) {
    const struct {
        const char* name;
        const char* argv0;
        std::optional<std::string> process_name;
        bool listener;
        bool without_pidfd;
        bool done;
        const char* message;
        int end_signal;
    } rows[] = {
        {"name as comm", "/bin/sleep", "sleep", false, false, true, "terminated pid {pid} (sleep)",
         SIGTERM},
        {"name as base name of the first argument", "/opt/i2p/i2psvc", "i2psvc", false, false, true,
         "terminated pid {pid} (i2psvc)", SIGTERM},
        {"first argument without a folder", "i2psvc", "i2psvc", false, false, true,
         "terminated pid {pid} (i2psvc)", SIGTERM},
        {"empty name: no check", "/opt/x/other", "", false, false, true,
         "terminated pid {pid} (unknown)", SIGTERM},
        {"absent name: no check", "/opt/x/other", std::nullopt, false, false, true,
         "terminated pid {pid} (unknown)", SIGTERM},
        {"blocked through its local address", "/bin/sleep", "sleep", true, false, true,
         "terminated pid {pid} (sleep)", SIGTERM},
        {"kernel without pidfd_open", "/bin/sleep", "sleep", false, true, true,
         "terminated pid {pid} (sleep)", SIGTERM},
        {"other name", "/bin/sleep", "java", false, false, false,
         "failed to terminate pid {pid}: process is no longer java", SIGKILL},
        {"a prefix of the name is another name", "/bin/sleep", "slee", false, false, false,
         "failed to terminate pid {pid}: process is no longer slee", SIGKILL},
        {"other name, kernel without pidfd_open", "/bin/sleep", "java", false, true, false,
         "failed to terminate pid {pid}: process is no longer java", SIGKILL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child = sleeper(row.argv0);
        ConnectionRecord rec = blocked_rec(child.pid(), row.process_name);
        // The blocked address is on the local side and the remote side is a wildcard; the child is
        // still expected to be terminated.
        if (row.listener) {
            rec.local_ip = BLOCKED;
            rec.remote_ip = "0.0.0.0";
        }
        Enforcer enforcer(*store);
        // Fails as a kernel lacking pidfd_open would. The rows expect the same outcome either way,
        // so the other path must make the same name check.
        if (row.without_pidfd)
            enforcer.pidfd_open_call = [](pid_t) {
                errno = ENOSYS;
                return -1;
            };
        std::string message = row.message;
        replace_all(message, "{pid}", std::to_string(child.pid()));
        EXPECT_EQ(enforcer.maybe_enforce(rec), std::make_pair(row.done, message));
        EXPECT_EQ(end_signal(child), row.end_signal);
    }
}

TEST_F(EnforcerTest, ProcessThatHasEndedGivesNoSuchProcess) {
    for (bool without_pidfd : {false, true}) {
        SCOPED_TRACE(without_pidfd ? "kill" : "pidfd");
        ChildProcess child = sleeper();
        const pid_t pid = child.pid();
        // The child is ended and reaped first, so the pid the enforcer gets belongs to no running
        // child.
        end_signal(child);
        Enforcer enforcer(*store);
        if (without_pidfd)
            enforcer.pidfd_open_call = [](pid_t) {
                errno = ENOSYS;
                return -1;
            };
        // Errno 3 is ESRCH, the error for a process that no longer exists, so both paths must
        // report it in this form.
        EXPECT_EQ(enforcer.maybe_enforce(blocked_rec(pid, "sleep")),
                  std::make_pair(false, "failed to terminate pid " + std::to_string(pid) +
                                            ": [Errno 3] No such process"));
    }
}

// netstat shows "<pid>/<program>" cut to 19 characters, the program being the base name
// of a full path in argv[0] and any other argv[0] as written; the scanner keeps the
// first word. Only the exact cut for this pid counts, never a shorter or longer prefix.
TEST_F(EnforcerTest, AcceptsNamesAsTheToolsShortenThemAndNothingElse) {
    // Longer than netstat's cut, so the cut depends on how many digits the pid has. For example,
    // pid 12345 takes "12345/", six of the 19 characters, which leaves the 13 characters
    // "velquor-long-".
    const std::string long_name = "velquor-long-process-name";
    const auto netstat_cut = test::netstat_listed_name;
    using Name = std::function<std::string(pid_t)>;
    const struct {
        const char* name;
        std::string argv0;
        Name listed;
        bool accepted;
    } rows[] = {
        {"netstat's cut of a long base name", "/opt/x/" + long_name,
         [&](pid_t pid) { return netstat_cut(pid, long_name); }, true},
        {"the whole base name", "/opt/x/" + long_name, [&](pid_t) { return long_name; }, true},
        {"one character short of the cut", "/opt/x/" + long_name,
         [&](pid_t pid) {
             // Drops the last character of the exact cut, so the name is a prefix that is one
             // character too short.
             const std::string cut = netstat_cut(pid, long_name);
             return cut.substr(0, cut.size() - 1);
         },
         false},
        {"one character beyond the cut", "/opt/x/" + long_name,
         [&](pid_t pid) { return long_name.substr(0, netstat_cut(pid, long_name).size() + 1); },
         false},
        {"a one-letter prefix", "/opt/x/" + long_name, [](pid_t) { return std::string("v"); },
         false},
        {"relative argv[0] as netstat shows it", "./i2psvc",
         [](pid_t) { return std::string("./i2psvc"); }, true},
        {"netstat's cut of a long relative argv[0]", "lib/" + long_name,
         [&](pid_t pid) { return netstat_cut(pid, "lib/" + long_name); }, true},
        {"cut of the base name of a relative argv[0]: netstat never shows it", "lib/" + long_name,
         [&](pid_t pid) { return netstat_cut(pid, long_name); }, false},
        {"first word of a program name with a blank", "/opt/my app",
         [](pid_t) { return std::string("my"); }, true},
        {"whole program name with a blank", "/opt/my app",
         [](pid_t) { return std::string("my app"); }, true},
        {"first word of the folder", "/opt/my app", [](pid_t) { return std::string("opt"); },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child = sleeper(row.argv0);
        const std::string listed = row.listed(child.pid());
        Enforcer enforcer(*store);
        const std::string pid = std::to_string(child.pid());
        // An accepted name appears in parentheses in the success message. A rejected one appears
        // as the name the process no longer has.
        const auto expected =
            row.accepted ? std::make_pair(true, "terminated pid " + pid + " (" + listed + ")")
                         : std::make_pair(false, "failed to terminate pid " + pid +
                                                     ": process is no longer " + listed);
        EXPECT_EQ(enforcer.maybe_enforce(blocked_rec(child.pid(), listed)), expected);
        // SIGTERM reaches the child only when the listed name is accepted; otherwise the cleanup
        // SIGKILL ends it.
        EXPECT_EQ(end_signal(child), row.accepted ? SIGTERM : SIGKILL);
    }
}
