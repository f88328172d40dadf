// The privileged helper: lists the sockets with their owners, or ends one process that
// holds an I2P-related connection to a given peer, for the members of one group. It holds
// file capabilities, so everything the caller hands over is treated as hostile.

#include "helper/HelperArguments.h"
#include "helper/ListSockets.h"
#include "helper/Refusal.h"
#include "helper/TerminateProcess.h"
#include "system/ToolRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <variant>

namespace {

// Standard input, output and error open (on /dev/null where the caller closed them), so
// that nothing opened later lands on them; every other descriptor closed.
void settle_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
            std::_Exit(127);
    }
    ::close_range(3, ~0U, 0);
}

// Signals neither blocked nor ignored: the tool inherits both.
void settle_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::signal(sig, SIG_DFL);
    }
}

} // namespace

int main(int argc, char** argv) {
    settle_descriptors();
    settle_signals();
    ::clearenv();
    if (::chdir("/") != 0)
        return velquor::helper::refuse("cannot change to /");
    ::umask(077);

    using namespace velquor::helper;
    const auto request = parse_arguments(argc, argv);
    if (const auto* refused = std::get_if<Refused>(&request))
        return refuse(refused->why + "\n" + HELPER_USAGE, 2);
    if (const auto* list = std::get_if<ListRequest>(&request))
        return list_sockets(list->tool, velquor::TOOL_TIMEOUT);
    return terminate_process(std::get<TerminateRequest>(request));
}
