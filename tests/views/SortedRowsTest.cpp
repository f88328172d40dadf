/*
 * Checks SortedRows against a plain sorted vector holding the same values, through random runs
 * inserted and erased at chosen positions. After each operation, size, the in-order walk and
 * indexed reads must match, and lower_bound at a random row must give that row. It ends with
 * appends above every value, a full erase and a lookup on the emptied rows.
 */
#include "views/SortedRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace velquor {
namespace {

using Rows = SortedRows<long long, std::less<long long>>;

void expect_same(const Rows& rows, const std::vector<long long>& expected) {
    ASSERT_EQ(rows.size(), expected.size());
    std::vector<long long> walked;
    rows.for_each([&](long long v) { walked.push_back(v); });
    ASSERT_EQ(walked, expected);
    // The step 1 + r/64 reads early rows one by one and later ones sparsely (from row 640 the step
    // is 11), so checks on large sizes stay cheap.
    for (std::size_t r = 0; r < expected.size(); r += 1 + r / 64)
        ASSERT_EQ(rows[r], expected[r]) << "row " << r;
}

// Runs inserted and erased anywhere, many blocks long or a single row, against a plain
// sorted vector: blocks split, empty and merge on the way.
TEST(SortedRowsTest, RunsInsertedAndErasedAnywhereKeepTheOrder) {
    std::mt19937 rng(7);
    Rows rows{std::less<long long>()};
    std::vector<long long> expected;
    std::size_t inserted = 0;
    for (int op = 0; op < 400; ++op) {
        SCOPED_TRACE(op);
        const std::size_t size = expected.size();
        // Below 500 rows every operation inserts; above that, insert and erase are chosen at
        // random.
        if (size < 500 || rng() % 2) {
            // A run of new values spread between two neighbours.
            const std::size_t at = size ? rng() % (size + 1) : 0;
            const long long low = at == 0 ? 0 : expected[at - 1];
            const long long high = at == size ? (1LL << 62) : expected[at];
            const long long count = 1 + rng() % (rng() % 4 == 0 ? 3000 : 40);
            // Run values are spaced (high-low)/(count+1) apart strictly between the neighbours; a
            // zero spacing would repeat values, so the run is skipped (low 10, high 13, count 3
            // gives 0).
            if ((high - low) / (count + 1) == 0)
                continue;
            std::vector<long long> run;
            for (long long i = 1; i <= count; ++i)
                run.push_back(low + (high - low) / (count + 1) * i);
            ASSERT_EQ(rows.lower_bound(run.front()), at);
            rows.insert(at, run.data(), run.size());
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), run.begin(),
                            run.end());
            inserted += run.size();
        } else {
            const std::size_t at = rng() % size;
            // At least one row, and never past the end, since the cap is size - at.
            const std::size_t count =
                1 + rng() % std::min<std::size_t>(size - at, rng() % 4 == 0 ? 5000 : 30);
            rows.erase(at, count);
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at),
                           expected.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        expect_same(rows, expected);
        if (!expected.empty()) {
            const std::size_t r = rng() % expected.size();
            ASSERT_EQ(rows.lower_bound(expected[r]), r);
        }
    }
    EXPECT_GT(inserted, 20000u);
    // Inserted values stay below 2^62, so these appends keep the order.
    for (long long v = 0; v < 3000; ++v) {
        expected.push_back((1LL << 62) + v);
        rows.push_back((1LL << 62) + v);
    }
    expect_same(rows, expected);
    rows.erase(0, rows.size());
    EXPECT_TRUE(rows.empty());
    rows.clear();
    EXPECT_EQ(rows.lower_bound(5), 0u);
}

} // namespace
} // namespace velquor
