/*
 * Checks UiEventQueue from the outside. One thread's posts come back from try_take in posting
 * order with their payload variants intact, and try_take on an empty queue gives an empty result.
 * When several producer threads post at once while one consumer drains, no event is lost or
 * doubled and each producer's events stay in its own order. The threaded test polls up to a
 * deadline instead of blocking, so a queue that drops events fails the test rather than hanging
 * it.
 */
#include "engine/UiEventQueue.h"

#include "support/Hang.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velquor {
namespace {

TEST(UiEventQueueTest, TakesInPostingOrderAndTakingFromEmptyGivesNothing) {
    UiEventQueue queue;
    // Before any post, try_take returns an empty result instead of waiting for an event.
    EXPECT_FALSE(queue.try_take());

    queue.post({"log", std::string("a")});
    queue.post({"scan_complete", std::int64_t{0}});
    queue.post({"status", std::string("b")});

    const auto first = queue.try_take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, "log");
    EXPECT_EQ(std::get<std::string>(first->payload), "a");
    const auto second = queue.try_take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, "scan_complete");
    EXPECT_EQ(std::get<std::int64_t>(second->payload), 0);
    const auto third = queue.try_take();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->kind, "status");
    EXPECT_FALSE(queue.try_take());
}

// Several producers, one consumer taking as they post: nothing lost, nothing doubled,
// each producer's events in its own order.
TEST(UiEventQueueTest, KeepsEachProducersOrderAcrossThreads) {
    constexpr int PRODUCERS = 3;
    constexpr std::int64_t PER_PRODUCER = 20000;
    UiEventQueue queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&queue, p] {
            // The consumer reads the second character of this kind back as the producer index,
            // which holds only while PRODUCERS stays below 10.
            const std::string kind = "p" + std::to_string(p);
            for (std::int64_t i = 0; i < PER_PRODUCER; ++i)
                queue.post({kind, i});
        });

    std::vector<std::int64_t> next(PRODUCERS, 0);
    std::int64_t taken = 0;
    // test::HANG bounds the polling loop, so a lost event ends it with a count mismatch rather
    // than spinning forever.
    const auto deadline = std::chrono::steady_clock::now() + test::HANG;
    while (taken < PRODUCERS * PER_PRODUCER && std::chrono::steady_clock::now() < deadline) {
        const auto e = queue.try_take();
        if (!e) {
            std::this_thread::yield();
            continue;
        }
        // For kind "p2", e->kind[1] is '2' and p is 2, which selects that producer's expected next
        // value.
        const int p = e->kind[1] - '0';
        // No early return: the producers must be joined.
        if (std::get<std::int64_t>(e->payload) != next[p]) {
            ADD_FAILURE() << e->kind << " gave " << std::get<std::int64_t>(e->payload)
                          << ", expected " << next[p];
            break;
        }
        ++next[p];
        ++taken;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(taken, PRODUCERS * PER_PRODUCER);
    // Once every producer is joined and every event is taken, nothing may be left over.
    EXPECT_FALSE(queue.try_take());
}

} // namespace
} // namespace velquor
