#include "scanner/ProcessColumn.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velquor {
namespace {

struct Entry {
    std::optional<std::string> name;
    std::string digits;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << (e.name ? "\"" + *e.name + "\"" : "(no name)") << " pid=" << e.digits;
}

struct Read {
    std::vector<Entry> first;
    bool cut_in_name = false;
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
    os << "{";
    for (const Entry& e : r.first)
        os << e << "; ";
    return os << (r.cut_in_name ? "cut in a name}" : "}");
}

Read read(const std::string& text) {
    const ProcessColumn column = read_process_column(text);
    Read r;
    for (const ProcessEntry& e : first_processes(text))
        r.first.push_back(
            {e.name ? std::optional<std::string>(*e.name) : std::nullopt, std::string(e.digits)});
    // The quick reading of the usual field agrees with the full one.
    EXPECT_EQ(column.readings, r.first.size());
    if (!r.first.empty()) {
        EXPECT_EQ(column.first.name, r.first[0].name);
        EXPECT_EQ(column.first.digits, r.first[0].digits);
    }
    r.cut_in_name = column.cut_in_name;
    return r;
}

Read one(std::optional<std::string> name, std::string digits) {
    return {{{std::move(name), std::move(digits)}}, false};
}

const Read NONE{};
const Read CUT{{}, true};

TEST(ProcessColumn, OnlyAReadingOfTheWholeFieldCounts) {
    const std::vector<std::pair<std::string, Read>> rows = {
        {R"(users:(("java",pid=812,fd=87)))", one("java", "812")},
        {R"(users:(("java",pid=812,fd=87),("x",pid=9,fd=1)))", one("java", "812")},
        {R"(users:((,pid=77,fd=3)))", one(std::nullopt, "77")},
        {R"(users:(("",pid=5,fd=1)))", one("", "5")},
        {R"(users:(("java",pid=0,fd=3)))", one("java", "0")},
        {R"(users:(("I2P  Router",pid=12,fd=3)))", one("I2P  Router", "12")},
        // Quotes, commas and parentheses are part of a name.
        {R"(users:(("a"b",pid=3,fd=1)))", one("a\"b", "3")},
        {R"(users:((""",pid=3,fd=1)))", one("\"", "3")},
        {R"(users:(("a(b),c",pid=3,fd=1)))", one("a(b),c", "3")},
        {"users:((\"x\ny\",pid=3,fd=1))", one("x\ny", "3")},
        // A name that writes another pid into the field owns nothing but its own line.
        {R"(users:(("java",pid=812",pid=4242,fd=3)))", one("java\",pid=812", "4242")},
        {R"(users:(("",pid=1,fd=2),(",pid=4242,fd=3)))", one("\",pid=1,fd=2),(", "4242")},
        {R"(users:(("a",pid=1,fd=2),("b",pid=3,fd=4)))", one("a", "1")},
        // A name of a process further on can make the field read two ways, for /proc to
        // settle: here the first name may be empty, or all of the 15 bytes up to the next
        // quote, with a pid that the second name wrote.
        {R"(users:(("",pid=1,fd=2),(",pid=1,fd=2),(",pid=3,fd=4),("",pid=5,fd=6)))",
         {{{"", "1"}, {"\",pid=1,fd=2),(", "1"}}, false}},
        // Names hold 15 bytes at most.
        {R"(users:(("123456789012345",pid=3,fd=1)))", one("123456789012345", "3")},
        {R"(users:(("1234567890123456",pid=3,fd=1)))", NONE},
        {"users:((\"" + std::string(16384, 'x') + "\",pid=42,fd=1))", NONE},
        // Not the whole field: anything before or after it, a missing fd, a missing end.
        {R"(users:(("java",pid=812,fd=87)) users:(("x",pid=6,fd=2)))", NONE},
        {R"(xusers:(("java",pid=7,fd=1)))", NONE},
        {R"(Users:(("java",pid=5,fd=1)))", NONE},
        {R"(users:(("java",pid=5)))", CUT},
        {R"(users:(("java",pid=,fd=1)))", NONE},
        {R"(users:(("java",pid=5,fd=1))", NONE},
        {R"(users:("java",pid=1,fd=1))", NONE},
        {R"(users:(("java",pid=)"
         "\xd9\xa3"
         R"(,fd=1)))",
         NONE},
        {"users:(())", NONE},
        {"users:()", NONE},
        {"-", NONE},
        {"", NONE},
        // The digits as printed, however many.
        {R"(users:(("j",pid=00123456789012345678901234567890,fd=1)))",
         one("j", "00123456789012345678901234567890")},
        // A line that stops inside a name, with room left in it for the line break.
        {"users:((\"x", CUT},
        {"users:((\"", CUT},
        {"users:((\"x)", CUT},
        {"users:((\"12345678901234", CUT},
        {"users:((\"123456789012345", NONE},
        {R"(users:(("a",pid=1,fd=2),("b)", CUT},
        {R"(users:(("a",pid=1,fd=2),("b",pid=3)", CUT},
        {R"(users:(("a",pid=1,fd=2))", CUT},
        {R"(users:(("a",pid=1,fd=2),("b",pid=3,fd=4),)", NONE},
        {"users:((", NONE},
    };
    for (const auto& [text, want] : rows) {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 80)));
        EXPECT_EQ(read(text), want);
    }
}

// Fields of one to three entries whose names are made of the field's own pieces: whatever
// the names, the true first process is among the readings, and when the field reads one
// way only, that way is the true one. Every cut inside the first name is seen as one.
TEST(ProcessColumn, NoNameForgesAnotherEntry) {
    const std::vector<std::string> pieces = {
        "\"",   "\",pid=", ",pid=", ",fd=",     ")", "(",        ",",  "),(",
        "))",   "1",       "42",    "java",     "x", " ",        "\n", "\r",
        "pid=", "fd=",     "\xd0",  "\xd0\xb6", "=", "users:((",
    };
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> parts(0, 6);
    std::uniform_int_distribution<int> entries(1, 3);
    std::uniform_int_distribution<int> pid(1, 99999);
    int forging = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<Entry> truth;
        std::string field = "users:(";
        for (int e = entries(rng); e > 0; --e) {
            std::string name;
            for (int n = parts(rng); n > 0; --n)
                name += pieces[piece(rng)];
            name = name.substr(0, 15);
            truth.push_back({name, std::to_string(pid(rng))});
            field += std::string(truth.size() > 1 ? "," : "") + "(\"" + name +
                     "\",pid=" + truth.back().digits + ",fd=" + std::to_string(pid(rng)) + ")";
        }
        field += ")";
        const Read got = read(field);
        ASSERT_FALSE(got.first.empty()) << testing::PrintToString(field);
        ASSERT_NE(std::find(got.first.begin(), got.first.end(), truth[0]), got.first.end())
            << testing::PrintToString(field) << " " << got;
        if (got.first.size() == 1) {
            ASSERT_EQ(got.first[0], truth[0]) << testing::PrintToString(field);
        }
        for (const Entry& e : truth)
            forging += e.name->find("\",pid=") != std::string::npos ? 1 : 0;

        // Cut at every point inside the first name, as a line break there would cut it.
        const std::size_t name_start = std::string("users:((\"").size();
        for (std::size_t cut = name_start; cut < name_start + truth[0].name->size(); ++cut)
            ASSERT_TRUE(read(field.substr(0, cut)).cut_in_name)
                << testing::PrintToString(field.substr(0, cut));
    }
    // Enough names must have written a pid of their own to prove anything.
    EXPECT_GT(forging, 1000);
}

} // namespace
} // namespace velquor
