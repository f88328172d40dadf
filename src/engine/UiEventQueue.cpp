/*
 * Guards one deque with a mutex: post appends at the back, and try_take pops the front or returns
 * empty instead of waiting.
 */
#include "engine/UiEventQueue.h"

namespace velquor {

void UiEventQueue::post(UiEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::optional<UiEvent> UiEventQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (events_.empty())
        return std::nullopt;
    UiEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
}

} // namespace velquor
