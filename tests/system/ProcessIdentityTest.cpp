// Links the floor alone, as a small program on it would: a build that pulls the core into
// the floor fails here.
#include "system/ProcessIdentity.h"
#include "system/PidFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace velquor {
namespace {

// /bin/sleep 30 under the given argv[0], started by the test; once the constructor
// returns it runs sleep, so comm and cmdline are sleep's.
class Sleeper {
  public:
    explicit Sleeper(const char* argv0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sleep", argv0, "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char byte;
        while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }

    pid_t pid() const { return pid_; }

    // The signal that ended the child; -1 when it ended otherwise.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

TEST(ProcessIdentityTest, NamesAsTheToolsShowThem) {
    Sleeper child("/usr/local/bin/velquor-helper-under-test");
    EXPECT_EQ(read_comm(child.pid()).text, "sleep");
    EXPECT_EQ(read_argv0(child.pid()).text, "/usr/local/bin/velquor-helper-under-test");
    // "<pid>/<base name>" cut to 19 characters.
    const std::string column =
        (std::to_string(child.pid()) + "/velquor-helper-under-test").substr(0, 19);
    const std::string netstat = column.substr(column.find('/') + 1);
    EXPECT_EQ(netstat_program_name(child.pid(), "/usr/local/bin/velquor-helper-under-test"),
              netstat);
    for (const std::string& name :
         {std::string("sleep"), std::string("velquor-helper-under-test"), netstat}) {
        const ListedNameCheck check = check_listed_name(child.pid(), name);
        EXPECT_TRUE(check.belongs) << name;
        EXPECT_EQ(check.comm_error, 0) << name;
    }
    EXPECT_FALSE(check_listed_name(child.pid(), "java").belongs);
}

TEST(ProcessIdentityTest, AnEndedProcessHasNoNameAndNoHandleReachesIt) {
    Sleeper child("/bin/sleep");
    const pid_t pid = child.pid();
    const PidFd handle(PidFd::system_open(pid));
    ASSERT_GE(handle.get(), 0) << "pidfd_open: errno " << errno;
    EXPECT_EQ(handle.probe(), 0);
    EXPECT_EQ(handle.send_signal(SIGTERM), 0);
    EXPECT_EQ(child.reap(), SIGTERM);

    EXPECT_EQ(handle.probe(), ESRCH);
    EXPECT_EQ(handle.send_signal(SIGTERM), ESRCH);
    EXPECT_EQ(read_comm(pid).error, ENOENT);
    const ListedNameCheck check = check_listed_name(pid, "sleep");
    EXPECT_FALSE(check.belongs);
    EXPECT_EQ(check.comm_error, ENOENT);
}

} // namespace
} // namespace velquor
