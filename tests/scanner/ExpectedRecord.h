/*
 * Compares scanned ConnectionRecords with expected fields. expect_record turns an Expected into a
 * whole record and compares it at once. expect_records first drops the rows not kept when only_i2p
 * is set. PrintTo makes gtest show a record as its JSON in failure messages.
 */
#pragma once

#include "records/ConnectionRecord.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace velquor {

// gtest finds PrintTo through argument-dependent lookup, so it sits in the record's own namespace,
// velquor.
inline void PrintTo(const ConnectionRecord& rec, std::ostream* os) {
    *os << boost::json::serialize(rec.to_json());
}

namespace test {

// The fields a tool line must give; the stamp is only checked for its form.
struct Expected {
    std::string proto;
    std::int64_t recv_q;
    std::int64_t send_q;
    std::string local_ip;
    std::int64_t local_port;
    std::string remote_ip;
    std::int64_t remote_port;
    std::string state;
    std::optional<std::int64_t> pid;
    std::optional<std::string> process_name;
    std::string classification;
};

inline void expect_record(const ConnectionRecord& got, const Expected& want) {
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)");
    EXPECT_TRUE(std::regex_match(got.observed_at, stamp)) << got.observed_at;
    // The stamp is taken from got, so the equality checks every other field. The last two fields
    // are always "observe" and "" in these expectations.
    ConnectionRecord expected{want.proto,       want.recv_q,
                              want.send_q,      want.local_ip,
                              want.local_port,  want.remote_ip,
                              want.remote_port, want.state,
                              want.pid,         want.process_name,
                              got.observed_at,  want.classification,
                              "observe",        ""};
    EXPECT_EQ(got, expected);
}

// A scan's records against rows of (expected fields, kept while only_i2p is on).
struct FixtureRow {
    Expected record;
    bool kept;
};

inline void expect_records(const std::vector<ConnectionRecord>& got,
                           const std::vector<FixtureRow>& rows, bool only_i2p) {
    std::vector<Expected> want;
    for (const FixtureRow& row : rows)
        if (row.kept || !only_i2p)
            want.push_back(row.record);
    // The ASSERT returns early on a count mismatch, so the indexing below stays in range. Records
    // are matched in order.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        expect_record(got[i], want[i]);
    }
}

} // namespace test
} // namespace velquor
