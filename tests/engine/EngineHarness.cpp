/*
 * Gives each engine test a freshly wiped home, a MonitorEngine made on demand, and helpers that
 * read the engine's UI queue as text, build fake `ss` lines with their matching record keys, and
 * inspect this process's threads through /proc. SetUp wipes the home before the test starts.
 * make_engine replaces the engine only while no worker runs. TearDown asks a live worker to stop,
 * lets any held fake tool run finish, and waits a bounded time, abandoning the whole run if the
 * worker lingers. The waiting helpers all poll: they check, sleep 1 ms, and give up at a
 * steady-clock deadline.
 */
#include "EngineHarness.h"

#include "support/TempHome.h"

#include <dirent.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace velquor::test {

void EngineHarness::SetUp() { TempHome::wipe(); }

// With no engine made there is no worker to stop, so the test's state is left as it is.
void EngineHarness::TearDown() {
    if (!engine_)
        return;
    // The stop request goes first, so a worker let out of a held tool run below finds it already
    // set.
    engine_->stop_event.set();
    // A test that failed while it held a tool run must not keep the worker there.
    tool.release("ss");
    tool.release("netstat");
    // Going on would leave the worker with a destroyed engine, and the next test's PATH
    // and HOME.
    if (!wait_worker_ended(HANG))
        abandon_run(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                    ": monitor worker still alive a minute after the stop request");
}

MonitorEngine& EngineHarness::make_engine() {
    // Replacing the engine would destroy the one a running worker still uses, so this refuses
    // instead.
    if (engine_ && engine_->worker_alive())
        throw std::logic_error("make_engine while a worker is alive");
    engine_ = std::make_unique<MonitorEngine>();
    // As a root run, whoever runs the tests: the fake tools run directly and nothing is
    // said about hidden owners. The helper's road has tests of its own.
    engine_->helper.running_as_root = [] { return true; };
    return *engine_;
}

// Each event is turned into text as it is taken. If the bound passes before `last` matches, the
// list ends without a matching event, and the caller's comparison shows the failure.
std::vector<std::string> EngineHarness::take_until(const std::function<bool(const UiEvent&)>& last,
                                                   std::chrono::milliseconds bound) {
    std::vector<std::string> taken;
    const auto deadline = SteadyClock::now() + bound;
    while (SteadyClock::now() < deadline) {
        if (auto e = engine_->ui_queue.try_take()) {
            taken.push_back(show(*e));
            if (last(*e))
                break;
        } else {
            // An empty queue is polled again after 1 ms rather than blocking, so the deadline is
            // checked on every round.
            std::this_thread::sleep_for(1ms);
        }
    }
    return taken;
}

// Stops at the first empty poll; events posted after that stay queued for the next call.
std::vector<std::string> EngineHarness::take_all() {
    std::vector<std::string> taken;
    while (auto e = engine_->ui_queue.try_take())
        taken.push_back(show(*e));
    return taken;
}

bool EngineHarness::wait_worker_ended(std::chrono::milliseconds bound) {
    return wait_for([this] { return !engine_->worker_alive(); }, bound);
}

// For example, kind "scan_complete" with integer payload 4 gives "scan_complete: 4". A text
// payload is appended as it is.
std::string show(const UiEvent& event) {
    if (const auto* text = std::get_if<std::string>(&event.payload))
        return event.kind + ": " + *text;
    return event.kind + ": " + std::to_string(std::get<std::int64_t>(event.payload));
}

bool is_scan_complete(const UiEvent& event) { return event.kind == "scan_complete"; }

std::string ss_line(const std::string& remote_ip, int local_port, const std::string& state) {
    return "tcp   " + state + " 0      0    192.0.2.10:" + std::to_string(local_port) + "   " +
           remote_ip + ":7654   users:((\"java\",pid=812,fd=87))\n";
}

std::string ss_key(const std::string& remote_ip, int local_port, const std::string& state) {
    return "tcp|192.0.2.10:" + std::to_string(local_port) + "|" + remote_ip + ":7654|812|" +
           state;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = SteadyClock::now() + bound;
    // `done` is tested before the deadline, so a condition that already holds returns true even
    // with a zero bound.
    while (!done()) {
        if (SteadyClock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::set<std::string> threads() {
    std::set<std::string> tids;
    // Each entry under /proc/self/task is named by a thread id. If the directory cannot be opened,
    // the set comes back empty.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                tids.insert(entry->d_name);
        ::closedir(dir);
    }
    return tids;
}

bool wait_in_futex(const std::vector<std::string>& tids) {
    // The syscall file starts with the number of the call the thread is blocked in, then a space.
    // The trailing space stops a longer number that starts with the same digits from matching.
    const std::string futex = std::to_string(SYS_futex) + " ";
    for (const std::string& tid : tids) {
        std::string syscall;
        try {
            // A thread that has ended leaves the text empty, which fails the prefix test below. An
            // empty list of ids returns true.
            syscall = read_file("/proc/self/task/" + tid + "/syscall");
        } catch (const std::exception&) {
        }
        if (syscall.rfind(futex, 0) != 0)
            return false;
    }
    return true;
}

} // namespace velquor::test
