/*
 * Checks RecordsIndex, which maps record keys to ConnectionRecords in the order the keys were
 * first filed. Filing a record whose key is already present replaces the record in its old place.
 * set_action changes what find and record return. Positions are pending as changes once each, in
 * first-change order, until take_changes drains them. A filing that runs out of memory at any
 * allocation leaves keys, records, positions and pending changes exactly as they were. The rec
 * helper fixes every field but remote address, local port and action, so only the first two tell
 * keys apart.
 */
#include "engine/RecordsIndex.h"

#include "support/FailingAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace velquor {
namespace {

using test::FailingAllocations;

// The action is not part of the key, so rec(ip, port, "block") replaces an earlier rec(ip, port,
// "observe").
ConnectionRecord rec(const std::string& remote_ip, int local_port, const std::string& action) {
    ConnectionRecord r;
    r.proto = "tcp";
    r.local_ip = "192.0.2.10";
    r.local_port = local_port;
    r.remote_ip = remote_ip;
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.pid = 812;
    r.process_name = "java";
    r.observed_at = "2024-05-01T10:00:05.250000+00:00";
    r.classification = "i2p_likely";
    r.action = action;
    return r;
}

// Renders each entry as "key=remote/action" in index order, so one comparison checks order, keys
// and the replaced values.
std::vector<std::string> shown(const RecordsIndex& index) {
    std::vector<std::string> out;
    for (const auto& [key, r] : index.entries())
        out.push_back(key + "=" + r.remote_ip + "/" + r.action);
    return out;
}

// A copied snapshot that later filings cannot alter, used to compare the index before and after a
// failed filing.
std::vector<RecordsIndex::Entry> all_entries(const RecordsIndex& index) {
    std::vector<RecordsIndex::Entry> out;
    for (const auto& entry : index.entries())
        out.push_back(entry);
    return out;
}

TEST(RecordsIndexTest, ReplacedEntryKeepsItsPlaceAndNewKeysGoToTheEnd) {
    RecordsIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.find("a"));

    index.file(rec("198.51.100.1", 1, "observe"));
    index.file(rec("198.51.100.2", 2, "observe"));
    index.file(rec("198.51.100.3", 3, "observe"));
    // Same key as the first filing: the record at position 0 is replaced and no entry is added, so
    // size ends at 4 after six filings.
    index.file(rec("198.51.100.1", 1, "block"));
    index.file(rec("198.51.100.4", 4, "observe"));
    index.file(rec("198.51.100.3", 3, "redirect"));

    const std::string k1 = "tcp|192.0.2.10:1|198.51.100.1:7654|812|ESTAB";
    EXPECT_EQ(shown(index),
              (std::vector<std::string>{
                  k1 + "=198.51.100.1/block",
                  "tcp|192.0.2.10:2|198.51.100.2:7654|812|ESTAB=198.51.100.2/observe",
                  "tcp|192.0.2.10:3|198.51.100.3:7654|812|ESTAB=198.51.100.3/redirect",
                  "tcp|192.0.2.10:4|198.51.100.4:7654|812|ESTAB=198.51.100.4/observe"}));
    EXPECT_EQ(index.size(), 4u);
    EXPECT_EQ(index.position_of(k1), 0u);
    EXPECT_EQ(index.key(0), k1);

    // A changed action is what every later reader sees.
    const auto b = index.position_of("tcp|192.0.2.10:2|198.51.100.2:7654|812|ESTAB");
    ASSERT_TRUE(b);
    // Changes the action by position rather than by key; the next lines check that both key lookup
    // and position lookup see it.
    index.set_action(*b, "redirect");
    EXPECT_EQ(index.find("tcp|192.0.2.10:2|198.51.100.2:7654|812|ESTAB")->action, "redirect");
    EXPECT_EQ(index.record(1).action, "redirect");
    EXPECT_FALSE(index.position_of("tcp|192.0.2.10:5|198.51.100.2:7654|812|ESTAB"));
    // Position 4 is one past the last of four entries, so record throws out_of_range instead of
    // returning anything.
    EXPECT_THROW(index.record(4), std::out_of_range);
}

// The index keeps records in another form: every field comes back exactly as filed.
TEST(RecordsIndexTest, RecordsComeBackExactlyAsFiled) {
    std::vector<ConnectionRecord> records;
    // Three shapes are covered: a plain record, a listener with no pid or name, and one with
    // extreme queue values, a negative port, an empty name and a note containing the key's
    // separator bar.
    ConnectionRecord plain = rec("198.51.100.7", 612, "observe");
    records.push_back(plain);
    ConnectionRecord listener = plain;
    listener.local_ip = "::1";
    listener.remote_ip = "::";
    listener.remote_port = 0;
    listener.state = "LISTEN";
    listener.pid.reset();
    listener.process_name.reset();
    listener.observed_at = "2024-05-01T10:00:05+00:00";
    records.push_back(listener);
    ConnectionRecord odd = plain;
    odd.local_port = 613;
    odd.recv_q = std::numeric_limits<std::int64_t>::max();
    odd.send_q = std::numeric_limits<std::int64_t>::min();
    odd.remote_port = -1;
    odd.process_name = "";
    odd.note = "a note | with bars";
    odd.classification = "unknown";
    records.push_back(odd);
    // Stamps the scanner never makes stay as they are, the text kept aside.
    for (const char* stamp :
         {"", "later", "2024-05-01T10:00:05.000000+00:00", "2024-02-30T10:00:05+00:00",
          "2024-05-01 10:00:05+00:00", "0000-01-01T00:00:00+00:00",
          "9999-12-31T23:59:59.999999+00:00", "1969-12-31T23:59:59.999999+00:00",
          "2024-05-01T10:00:05.250000+01:00"}) {
        ConnectionRecord r = plain;
        // Ports 700 and up, offset by the running count, give each stamp its own key, so none
        // replaces another.
        r.local_port = 700 + static_cast<int>(records.size());
        r.observed_at = stamp;
        records.push_back(r);
    }
    RecordsIndex index;
    for (const auto& r : records)
        index.file(r);
    ASSERT_EQ(index.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Printing the stamp on failure shows which unusual observed_at text failed to come back
        // as it was filed.
        EXPECT_EQ(index.record(i), records[i]) << records[i].observed_at;
        EXPECT_EQ(index.key(i), record_key(records[i]));
        EXPECT_EQ(index.find(record_key(records[i])), records[i]);
    }
}

TEST(RecordsIndexTest, ChangesAreTakenOnceEachInTheOrderFirstMade) {
    RecordsIndex index;
    index.file(rec("198.51.100.1", 1, "observe"));
    index.file(rec("198.51.100.2", 2, "observe"));
    index.file(rec("198.51.100.1", 1, "block"));
    // Three filings but two changes: the refiling of position 0 is already pending, so it is not
    // listed twice.
    EXPECT_EQ(index.change_count(), 2u);
    EXPECT_EQ(index.take_changes(), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_TRUE(index.take_changes().empty());
    index.set_action(1, "block");
    index.file(rec("198.51.100.3", 3, "observe"));
    index.file(rec("198.51.100.2", 2, "observe"));
    // Position 1 is changed twice, by set_action and then by a refiling, yet it appears once,
    // ahead of the new position 2.
    EXPECT_EQ(index.take_changes(), (std::vector<std::uint32_t>{1, 2}));
}

// A filing that fails for want of memory, wherever it fails, leaves the index as it was:
// no key that points past the end, no change announced, and the next filing works.
TEST(RecordsIndexTest, AFailedFilingLeavesTheIndexAsItWas) {
    RecordsIndex index;
    long failures_tried = 0;
    // Sizes across the growth of the records, the key table, the texts and the changes.
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        // Every other filing brings a new address, so that the texts grow as well.
        ConnectionRecord fresh =
            rec("198.51." + std::to_string(n % 2 ? n : 0) + ".1", n, "observe");
        // The key of round 0's fresh record, refiled with an action that alternates between block
        // and redirect, so each round also exercises a replacement.
        ConnectionRecord again = rec("198.51.0.1", 0, n % 3 ? "block" : "redirect");
        for (const ConnectionRecord* r : {&fresh, &again}) {
            if (r == &again && n == 0)
                continue;
            // Fails the first allocation, then the second, and so on, until the filing
            // needs no more than were let through: then it is done for real.
            for (long fail_at = 0;; ++fail_at) {
                const auto before = all_entries(index);
                const std::size_t changes = index.change_count();
                bool threw = false;
                {
                    FailingAllocations failing(fail_at);
                    try {
                        index.file(*r);
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                    // A throw must happen exactly when an allocation was actually failed; an
                    // absorbed or invented bad_alloc breaks this.
                    ASSERT_EQ(threw, failing.failed()) << "fail at " << fail_at;
                }
                if (!threw)
                    break;
                ++failures_tried;
                ASSERT_EQ(index.size(), before.size());
                ASSERT_EQ(index.change_count(), changes);
                for (std::size_t i = 0; i < before.size(); ++i) {
                    ASSERT_EQ(index.key(i), before[i].first);
                    ASSERT_EQ(index.record(i), before[i].second);
                    // Every old key must still point to its own position, and none may point past
                    // the end.
                    ASSERT_EQ(index.position_of(before[i].first), i);
                }
                if (r == &fresh) {
                    // After a failed fresh filing, its key must not resolve to anything.
                    ASSERT_FALSE(index.position_of(record_key(fresh))) << "fail at " << fail_at;
                }
            }
            ASSERT_EQ(index.find(record_key(*r)), *r);
        }
        // Draining every fifty rounds lets the change list shrink and grow again under failures.
        if (n % 50 == 0)
            (void)index.take_changes();
    }
    EXPECT_EQ(index.size(), 300u);
    // More than two failures per round on average, so failures landed at many allocation points,
    // not just the first.
    EXPECT_GT(failures_tried, 600);
}

} // namespace
} // namespace velquor
