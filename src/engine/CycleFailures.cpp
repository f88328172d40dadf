/*
 * Groups failures by what and error text, counting each one and keeping the ip of its first
 * record.
 */
#include "engine/CycleFailures.h"

namespace velquor {

void CycleFailures::add(const std::string& ip, const char* what, std::string error) {
    // The value is the failure's position in failures_, so report keeps first-met order; a newline
    // separates what from error in the key.
    auto [at, added] = positions_.try_emplace(std::string(what) + '\n' + error, failures_.size());
    if (added)
        failures_.push_back({ip, what, std::move(error), 0});
    ++failures_[at->second].count;
}

void CycleFailures::report(UiEventQueue& queue) const {
    for (const Failure& f : failures_) {
        if (f.count == 1)
            queue.post({"log", f.first_ip + ": " + f.error});
        else
            queue.post({"log", std::to_string(f.count) + " " + f.what + ": " + f.error});
    }
}

} // namespace velquor
