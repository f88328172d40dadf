#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velquor {

// A non-recursive mutex that serves waiters in arrival order. The worker gives the lock
// up between records and asks for it again at once; with std::mutex it can win every
// time, and the window would wait for many records instead of one.
class FairMutex {
  public:
    void lock() {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_changed_.wait(guard, [&] { return serving_ == ticket; });
    }

    bool try_lock() {
        std::lock_guard guard(mutex_);
        if (serving_ != next_ticket_)
            return false;
        ++next_ticket_;
        return true;
    }

    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

} // namespace velquor
