#pragma once

#include "engine/UiEventQueue.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace velquor {

// The failures of one scan cycle's record steps, gathered so that a failure met by
// many records (a full disk under the event log) is told once with its count instead
// of once per record, which would flood the event log view.
class CycleFailures {
  public:
    // `what` says what the step failed to do, as in "records not logged".
    void add(const std::string& ip, const char* what, std::string error);

    // One "log" event per distinct failure, in the order each was first met: a failure
    // of one record as "{ip}: {error}", a repeated one as "{n} {what}: {error}".
    void report(UiEventQueue& queue) const;

  private:
    struct Failure {
        std::string first_ip;
        const char* what;
        std::string error;
        std::size_t count;
    };
    std::vector<Failure> failures_;
    std::unordered_map<std::string, std::size_t> positions_; // by what and error
};

} // namespace velquor
