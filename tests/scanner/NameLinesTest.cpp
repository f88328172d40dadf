// Process names that break the tool's lines, and users fields that read more than one way.
#include "scanner/ConnectionScanner.h"

#include "ExpectedRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {
namespace {

using test::expect_record;
using test::Expected;

const std::string ADDRS = " 192.0.2.10:612 198.51.100.7:7654 ";

std::string owned(const std::string& users) {
    return "tcp ESTAB 0 0" + ADDRS + "users:((" + users + "))";
}

std::string named(const std::string& name) {
    return owned("\"" + name + "\",pid=5,fd=3");
}

Expected estab(std::optional<std::int64_t> pid, std::optional<std::string> name) {
    return {"tcp", 0, 0, "192.0.2.10", 612, "198.51.100.7", 7654, "ESTAB", pid, name, "i2p_likely"};
}

const std::string OTHER =
    "udp UNCONN 0 0 192.0.2.10:4445 0.0.0.0:* users:((\"java\",pid=812,fd=4))";
const Expected OTHER_RECORD{"udp", 0,        0,   "192.0.2.10", 4445,        "0.0.0.0",
                            0,     "UNCONN", 812, "java",       "i2p_likely"};

struct Case {
    const char* what;
    std::string output;
    std::vector<Expected> records;
};

std::vector<Case> cases() {
    return {
        {"a line feed", named("x\ny") + "\n" + OTHER, {estab(5, "x\ny"), OTHER_RECORD}},
        {"at the name's start", named("\nx") + "\n" + OTHER, {estab(5, "\nx"), OTHER_RECORD}},
        {"at the name's end", named("x\n") + "\n" + OTHER, {estab(5, "x\n"), OTHER_RECORD}},
        {"several", named("a\nb\r\nc\rd") + "\n" + OTHER, {estab(5, "a\nb\r\nc\rd"), OTHER_RECORD}},
        {"nothing but line ends",
         named("\n\n\r\r\n") + "\r\n" + OTHER,
         {estab(5, "\n\n\r\r\n"), OTHER_RECORD}},
        {"blanks before the break",
         named("x  \n  y") + "\n" + OTHER,
         {estab(5, "x  \n  y"), OTHER_RECORD}},
        // The rest of the name looks like a line of its own: it stays in the name.
        {"a forged line",
         named("\nE 0 0 :4444 y") + "\n" + OTHER,
         {estab(5, "\nE 0 0 :4444 y"), OTHER_RECORD}},
        {"in two processes of one socket",
         owned("\"a\nb\",pid=5,fd=3),(\"c\nd\",pid=6,fd=4") + "\n" + OTHER,
         {estab(5, "a\nb"), OTHER_RECORD}},
        {"a quote, a pid and a line break",
         owned("\"java\",pid=812\"\n\",pid=5,fd=3") + "\n" + OTHER,
         {estab(5, "java\",pid=812\"\n"), OTHER_RECORD}},
        {"the first line of the output",
         named("x\ny") + "\n" + OTHER + "\n" + named("\nz"),
         {estab(5, "x\ny"), OTHER_RECORD, estab(5, "\nz")}},
        // What never becomes a whole field stays a line of its own, without an owner.
        {"never finished", owned("\"x") + "\n" + OTHER, {estab({}, {}), OTHER_RECORD}},
        {"at the end of the output", OTHER + "\n" + owned("\"x"), {OTHER_RECORD, estab({}, {})}},
        {"too long a name",
         named("0123456789\n0123456789") + "\n" + OTHER,
         {estab({}, {}), OTHER_RECORD}},
        // Without the Netid column a name with white space leaves no owner, as a blank does;
        // the rest of the name is no line of its own.
        {"without a Netid column",
         "ESTAB 0 0" + ADDRS + "users:((\"x\nE 0 0 :4444 y\",pid=5,fd=3))\n" + OTHER,
         {estab({}, {}), OTHER_RECORD}},
    };
}

std::string shown(const std::string& text) {
    return testing::PrintToString(text);
}

void expect_records(const std::vector<ConnectionRecord>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        expect_record(got[i], want[i]);
    }
}

TEST(NameLines, ALineThatANameBrokeIsJoinedBack) {
    const ConnectionScanner scanner(false);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(shown(c.output));
        expect_records(scanner._read_output({c.output}, true), c.records);
    }
}

// The output comes from the pipe in pieces of any size: cut anywhere, and byte by byte,
// it gives the same records.
TEST(NameLines, JoinedWhereverThePipeCutsTheOutput) {
    const ConnectionScanner scanner(false);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string_view out = c.output;
        for (std::size_t cut = 0; cut <= out.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            expect_records(scanner._read_output({out.substr(0, cut), out.substr(cut)}, true),
                           c.records);
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < out.size(); ++i)
            bytes.push_back(out.substr(i, 1));
        expect_records(scanner._read_output(bytes, true), c.records);
    }
}

// netstat prints "<pid>/<name>" first, so a line break in a name cannot move a pid: the
// line keeps its owner, and what follows the break is no "tcp" line.
TEST(NameLines, NetstatKeepsTheOwnerBeforeTheBreak) {
    const ConnectionScanner scanner(false);
    const std::string line = "tcp 0 0" + ADDRS + "ESTABLISHED 5/x\ny    \n";
    const auto records =
        scanner._read_output({line + "tcp 0 0" + ADDRS + "ESTABLISHED 6/z"}, false);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, 5);
    EXPECT_EQ(records[0].process_name, "x");
    EXPECT_EQ(records[1].pid, 6);
}

// Two empty names around a third that spans them: the field reads as ("", pid 1) or as
// the 15-byte name up to the next quote with pid 7. /proc settles it, or nothing owns it.
TEST(NameLines, AFieldThatReadsTwoWaysIsSettledByProc) {
    const std::string line =
        owned(R"("",pid=1,fd=2),(",pid=7,fd=2),(",pid=3,fd=4),("",pid=5,fd=6)");
    const std::string forged = "\",pid=1,fd=2),(";
    struct Row {
        const char* what;
        std::map<std::int64_t, std::string> comm;
        Expected record;
    };
    const std::vector<Row> rows = {
        {"the first process is the empty name", {{1, ""}, {7, "other"}}, estab(1, "")},
        {"ss cuts a name at a parenthesis", {{1, ")x"}, {7, "other"}}, estab(1, "")},
        {"the first process is the long name", {{1, "systemd"}, {7, forged}}, estab(7, forged)},
        {"both readings fit", {{1, ""}, {7, forged}}, estab({}, {})},
        {"neither fits", {{1, "systemd"}, {7, "other"}}, estab({}, {})},
        {"both processes have gone", {}, estab({}, {})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ConnectionScanner scanner(false);
        std::vector<std::int64_t> asked;
        scanner.process_comm = [&](std::int64_t pid) -> std::optional<std::string> {
            asked.push_back(pid);
            const auto it = row.comm.find(pid);
            return it == row.comm.end() ? std::nullopt : std::optional(it->second);
        };
        const auto rec = scanner._parse_ss_line(line);
        ASSERT_TRUE(rec);
        expect_record(*rec, row.record);
        EXPECT_EQ(asked.size(), 2u);
    }
    // A field that reads one way asks /proc nothing.
    ConnectionScanner scanner(false);
    scanner.process_comm = [](std::int64_t) -> std::optional<std::string> {
        ADD_FAILURE() << "asked /proc";
        return std::nullopt;
    };
    const auto rec = scanner._parse_ss_line(owned(R"("java",pid=812",pid=5,fd=3)"));
    ASSERT_TRUE(rec);
    expect_record(*rec, estab(5, "java\",pid=812"));
}

} // namespace
} // namespace velquor
