#pragma once

#include "system/UniqueFd.h"

#include <vector>

namespace velquor::bench {

// Connected loopback pairs (both ends in this program), opened once for the whole program:
// every benchmark that lists sockets shares them, so a run selecting several does not
// open them twice and run out of descriptors.
class LoopbackPairs {
  public:
    static constexpr int PAIRS = 5000;

    // The one set, opened on the first call; throws when the sockets cannot be opened.
    static const LoopbackPairs& hold();

  private:
    LoopbackPairs();

    std::vector<UniqueFd> fds_;
};

} // namespace velquor::bench
