/*
 * Tests the rules that turn stored connection records and parsed JSON documents into displayed
 * rows. Connection filtering is checked on two paths that must agree: connection_matches against a
 * needle from filter_needle, and filter_connections over a RecordsIndex, which returns index
 * positions in display order. Peer, blocklist and policy rows are built from documents parsed with
 * boost::json and compared as plain strings. Each builder must throw DocumentShapeError when a
 * document has a shape it cannot read. Every test builds its own data, so no state is shared
 * between tests.
 */
#include "views/ConnectionFilter.h"
#include "views/ListRows.h"
#include "views/PeerRows.h"

#include "storage/JSONStore.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Every field holds text that a needle could find, so only the rules decide.
ConnectionRecord sample(std::optional<std::string> process = "Java") {
    ConnectionRecord r;
    r.proto = "tcp";
    r.recv_q = 31;
    r.send_q = 97;
    r.local_ip = "192.0.2.10";
    r.local_port = 4444;
    r.remote_ip = "198.51.100.7";
    r.remote_port = 7654;
    r.state = "ESTAB";
    r.pid = 812;
    // The process name is optional so that a record without one can be tested; the parameter is
    // taken by value and moved in.
    r.process_name = std::move(process);
    r.observed_at = "2024-05-01T10:00:05.250000+00:00";
    r.classification = "i2p_likely";
    r.action = "observe";
    r.note = "note text";
    return r;
}

// Whitespace, including tabs, newlines and the no-break space, is stripped from both ends only, so
// inner spaces survive, and letters beyond ASCII are lower-cased too.
TEST(ViewRulesTest, NeedleIsTrimmedAndLowerCased) {
    const struct {
        const char* text;
        const char* needle;
    } rows[] = {
        {"", ""},
        {"   ", ""},
        {"\t\n ", ""},
        {"  ESTAB ", "estab"},
        {"\tÉtÉ\n", "été"},
        {"\u00a0Java\u00a0", "java"},
        {" a b ", "a b"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(filter_needle(row.text), row.needle) << '"' << row.text << '"';
    // Accented Latin and Greek capitals fold, while hyphens pass through unchanged.
    EXPECT_EQ(unicode_lower("ÀÉÎ-ΣΩ-Abc"), "àéî-σω-abc");
}

// Each row pairs a filter with a process name. A field that is not searched must not match, even
// though its text contains the needle.
TEST(ViewRulesTest, OnlyTheSixFieldsAreSearched) {
    const struct {
        const char* filter;
        std::optional<std::string> process;
        bool kept;
    } rows[] = {
        {"", "Java", true},
        {"   ", "Java", true},
        {"192.0.2", "Java", true},          // local_ip
        {"100.7", "Java", true},            // remote_ip
        {"JAVA", "Java", true},             // process_name
        {" estab ", "Java", true},          // state
        {"I2P_Likely", "Java", true},       // classification
        {"OBSERVE", "Java", true},          // action
        {"été", "RÉSEAU-ÉTÉ", true},         // non-ASCII letters fold
        {"ÉTÉ", "réseau-été", true},
        {"java", std::nullopt, false},      // no name: nothing to find
        {"estab", std::nullopt, true},
        {"tcp", "Java", false},             // proto
        {"4444", "Java", false},            // local_port
        {"7654", "Java", false},            // remote_port
        {":7654", "Java", false},           // the port part of a shown cell
        {"812", "Java", false},             // pid
        {"2024", "Java", false},            // observed_at
        {"31", "Java", false},              // recv_q
        {"97", "Java", false},              // send_q
        {"note", "Java", false},            // note
        {"javax", "Java", false},
    };
    // Each row is checked twice: against the prepared needle, and with the raw filter on a
    // one-record index, where a match gives one position and a miss gives none.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filter);
        const ConnectionRecord r = sample(row.process);
        EXPECT_EQ(connection_matches(r, filter_needle(row.filter)), row.kept);
        RecordsIndex index;
        index.file(r);
        EXPECT_EQ(filter_connections(index, row.filter).size(), row.kept ? 1u : 0u);
    }
}

// Expected order is newest observed_at first. Equal timestamps (k3 and k6, then k1 and k4) keep
// the order in which they were filed.
TEST(ViewRulesTest, ConnectionsNewestFirstWithTiesInIndexOrder) {
    // Records k1 to k6 differ in their local port, which names them here.
    const struct {
        int port;
        const char* observed_at;
        const char* action;
    } records[] = {
        {1, "2024-05-01T10:00:05.250000+00:00", "observe"},
        {2, "2024-05-01T10:00:05+00:00", "observe"}, // whole second: before .25 of it
        {3, "2024-05-01T10:00:06+00:00", "observe"},
        {4, "2024-05-01T10:00:05.250000+00:00", "block"},
        {5, "2024-05-01T10:00:04.999999+00:00", "observe"},
        {6, "2024-05-01T10:00:06+00:00", "block"},
    };
    RecordsIndex index;
    // An empty index yields no positions, even for the empty filter that keeps everything.
    EXPECT_TRUE(filter_connections(index, "").empty());
    for (const auto& r : records) {
        ConnectionRecord rec = sample();
        // Ports 1 to 6 let each key be recovered from the record itself after sorting.
        rec.local_port = r.port;
        rec.observed_at = r.observed_at;
        rec.action = r.action;
        index.file(rec);
    }
    const struct {
        const char* filter;
        Strings keys;
    } rows[] = {
        {"", {"k3", "k6", "k1", "k4", "k2", "k5"}},
        {" observe", {"k3", "k1", "k2", "k5"}},
        {"BLOCK", {"k6", "k4"}},
        {"nothing", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.filter);
        Strings keys;
        // filter_connections returns positions into the index, not records, so each one is read
        // back through index.record.
        for (const std::size_t position : filter_connections(index, row.filter))
            keys.push_back("k" + std::to_string(index.record(position).local_port));
        EXPECT_EQ(keys, row.keys);
    }
}

// Joins the CELLS cells of each row with '|', so that a whole row is compared as one string.
Strings shown(const PeerRows& rows) {
    Strings out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (int c = 0; c < PeerRows::CELLS; ++c)
            line += (c ? "|" : "") + std::string(rows.cell(r, c));
        out.push_back(line);
    }
    return out;
}

// Blocked peers come first. Within each group, rows sort by hit_count descending and then
// last_seen descending. Full ties keep document key order, as with c before e, and p1 before p4.
TEST(ViewRulesTest, PeerRowsBlockedFirstThenHitsThenLastSeenStable) {
    const struct {
        const char* name;
        const char* peers;
        Strings rows;
    } rows[] = {
        {"empty document", "{}", {}},
        {"keys order",
         R"({"a": {"ip": "a", "hit_count": 1000, "action": "observe", "blocked": false, "last_seen": "T9"},
             "b": {"ip": "b", "hit_count": 1, "action": "block", "blocked": true, "last_seen": "T1"},
             "c": {"ip": "c", "hit_count": 5, "action": "redirect", "blocked": false, "last_seen": "T1"},
             "d": {"ip": "d", "hit_count": 5, "action": "observe", "blocked": false, "last_seen": "T3"},
             "e": {"ip": "e", "hit_count": 5, "action": "observe", "blocked": false, "last_seen": "T1"},
             "f": {"ip": "f", "hit_count": 2, "action": "block", "blocked": true, "last_seen": "T0"}})",
         {"f|2|block|True|T0", "b|1|block|True|T1", "a|1000|observe|False|T9",
          "d|5|observe|False|T3", "c|5|redirect|False|T1", "e|5|observe|False|T1"}},
        {"missing members",
         R"({"p1": {"ip": "p1", "hit_count": 0},
             "p2": {"ip": "p2", "hit_count": 0, "last_seen": "T1"},
             "p3": {"ip": "p3", "blocked": false, "hit_count": 1},
             "p4": {},
             "p5": {"ip": "p5", "blocked": true}})",
         {"p5|0|observe|True|", "p3|1|observe|False|", "p2|0|observe|False|T1",
          "p1|0|observe|False|", "|0|observe|False|"}},
        {"shown address is the member, not the key",
         R"({"198.51.100.7": {"ip": "203.0.113.9", "hit_count": 3}})",
         {"203.0.113.9|3|observe|False|"}},
    };
    // A missing member shows as its default: an empty address, 0 hits, observe, False and an empty
    // last_seen. An empty last_seen sorts after any present value. Blocked is shown as True or
    // False.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(peer_rows(json::parse(row.peers))), row.rows);
    }
}

// Sorting is by code point, so Z comes before a and é comes after z, and the duplicate "a" is
// kept.
TEST(ViewRulesTest, ListRowsSortedByCodePoint) {
    EXPECT_EQ(blocklist_rows(json::parse(R"({"ips": ["b", "é", "a", "Z", "z", "a"]})")),
              (Strings{"Z", "a", "a", "b", "z", "é"}));
    EXPECT_TRUE(blocklist_rows(json::parse(R"({"ips": []})")).empty());
    // A document without an "ips" member counts as an empty blocklist, not as a shape error.
    EXPECT_TRUE(blocklist_rows(json::parse(R"({})")).empty());

    // Pairs come out sorted by address in code point order. The "defaults" object adds no rows.
    const auto policies = policy_rows(json::parse(
        R"({"peer_actions": {"b": "block", "é": "observe", "a": "redirect", "B": "observe"},
            "defaults": {"unknown": "observe"}})"));
    Strings shown_policies;
    for (const auto& [ip, action] : policies)
        shown_policies.push_back(ip + "=" + action);
    EXPECT_EQ(shown_policies, (Strings{"B=observe", "a=redirect", "b=block", "é=observe"}));
    EXPECT_TRUE(policy_rows(json::parse(R"({"defaults": {}})")).empty());
}

// Each builder throws when the top level is not an object, or when the member it reads is the
// wrong JSON kind.
TEST(ViewRulesTest, DocumentsOfAnotherShapeThrow) {
    const char* peers[] = {"[]", "null", R"("text")"};
    for (const char* doc : peers)
        EXPECT_THROW(peer_rows(json::parse(doc)), DocumentShapeError) << doc;
    const char* blocklists[] = {"[]", R"({"ips": {}})", R"({"ips": "a"})"};
    for (const char* doc : blocklists)
        EXPECT_THROW(blocklist_rows(json::parse(doc)), DocumentShapeError) << doc;
    const char* policies[] = {"[]", R"({"peer_actions": []})", R"({"peer_actions": "a"})"};
    for (const char* doc : policies)
        EXPECT_THROW(policy_rows(json::parse(doc)), DocumentShapeError) << doc;
}

} // namespace
} // namespace velquor
