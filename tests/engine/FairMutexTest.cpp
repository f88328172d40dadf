#include "engine/FairMutex.h"

#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velquor::test {
namespace {

// The worker lets the lock go between records and asks again at once: a waiter must come
// first, so that the window waits for one record at most, however the threads are
// scheduled.
TEST(FairMutexTest, ServesWaitersInTheOrderTheyAskedBeforeAnOwnerThatAsksAgain) {
    const std::string names[] = {"first waiter", "second waiter"};
    FairMutex lock;
    std::vector<std::string> order; // written under the lock
    std::atomic<pid_t> tids[2] = {0, 0};
    std::vector<std::jthread> waiters;
    lock.lock();
    for (int i = 0; i < 2; ++i) {
        const std::string& name = names[i];
        std::atomic<pid_t>& tid = tids[i];
        waiters.emplace_back([&lock, &order, &tid, &name] {
            tid = ::gettid();
            std::lock_guard guard(lock);
            order.push_back(name);
        });
        // Blocked in the lock, so it holds its place in the queue.
        const bool waiting = wait_for(
            [&] { return tid.load() != 0 && wait_in_futex({std::to_string(tid.load())}); }, HANG);
        if (!waiting) {
            lock.unlock();
            FAIL() << name << " never waited for the lock";
        }
    }
    lock.unlock();
    lock.lock();
    order.push_back("the owner again");
    lock.unlock();
    waiters.clear();
    EXPECT_EQ(order,
              (std::vector<std::string>{"first waiter", "second waiter", "the owner again"}));
}

} // namespace
} // namespace velquor::test
