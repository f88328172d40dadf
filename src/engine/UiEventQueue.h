#pragma once

#include "engine/UiEvent.h"

#include <deque>
#include <mutex>
#include <optional>

namespace velquor {

// Unbounded FIFO shared by the worker and the UI thread; posting never blocks for long
// and taking never waits.
class UiEventQueue {
  public:
    void post(UiEvent event);
    std::optional<UiEvent> try_take();

  private:
    std::mutex mutex_;
    std::deque<UiEvent> events_;
};

} // namespace velquor
