#pragma once

#include "engine/MonitorEngine.h"
#include "support/FakeTool.h"
#include "support/Hang.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velquor::test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A wiped HOME, a fake listing tool alone on PATH and one MonitorEngine per test.
// A worker still alive at the end is stopped and waited for, since it uses the engine and
// the fake tool; one that does not end ends the program.
class EngineHarness : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The store loads at construction: install documents and the tool first.
    MonitorEngine& make_engine();
    MonitorEngine& engine() { return *engine_; }

    // Takes events until one satisfies `last` (kept as the final element) or `bound`
    // passes; the caller checks the final element.
    std::vector<std::string> take_until(const std::function<bool(const UiEvent&)>& last,
                                        std::chrono::milliseconds bound);
    // Takes what is queued now, without waiting.
    std::vector<std::string> take_all();
    bool wait_worker_ended(std::chrono::milliseconds bound);

    FakeTool tool;

  private:
    std::unique_ptr<MonitorEngine> engine_;
};

// "kind: payload", so that event lists compare and print as text.
std::string show(const UiEvent& event);
bool is_scan_complete(const UiEvent& event);

// One `ss -H -tupan` line of java talking to a peer on an I2P port.
std::string ss_line(const std::string& remote_ip, int local_port,
                    const std::string& state = "ESTAB");
// The record key of such a line.
std::string ss_key(const std::string& remote_ip, int local_port,
                   const std::string& state = "ESTAB");

// Waits, with a bound, until `done` holds.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound);

// The ids of this process's threads.
std::set<std::string> threads();
// Whether each of the threads is blocked in a futex wait, as a thread waiting for a
// mutex is.
bool wait_in_futex(const std::vector<std::string>& tids);

} // namespace velquor::test
