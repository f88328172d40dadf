#pragma once

#include <string>

namespace velquor::test {

// Ends the program, saying what hung, unless the scope is left within HANG: the bound of
// a step that a fault would block for good in a way nothing in the program could undo
// (an open of a FIFO that waits for a writer). The test folder goes with the keeper.
// One at a time, and only where no other thread runs.
class HangAlarm {
  public:
    explicit HangAlarm(const std::string& what);
    ~HangAlarm();
    HangAlarm(const HangAlarm&) = delete;
    HangAlarm& operator=(const HangAlarm&) = delete;
};

} // namespace velquor::test
