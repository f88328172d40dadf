#include "support/HangAlarm.h"

#include "support/Hang.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace velquor::test {

namespace {

// Made before the alarm: the handler may only write what is ready.
char g_message[512];
std::size_t g_length = 0;

void on_alarm(int) {
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, g_message, g_length);
    ::_exit(134);
}

} // namespace

HangAlarm::HangAlarm(const std::string& what) {
    const std::string message = "FATAL: " + what + ": no end within " +
                                std::to_string(HANG_MS / 1000) + " s; ending the program\n";
    g_length = std::min(message.size(), sizeof g_message);
    std::memcpy(g_message, message.data(), g_length);
    struct sigaction action {};
    action.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(static_cast<unsigned>(HANG_MS / 1000));
}

HangAlarm::~HangAlarm() {
    ::alarm(0);
    ::signal(SIGALRM, SIG_DFL);
}

} // namespace velquor::test
