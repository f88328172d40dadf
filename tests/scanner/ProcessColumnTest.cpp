#include "scanner/ProcessColumn.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace velquor {
namespace {

struct Found {
    bool matched = false;
    std::optional<std::string> name;
    std::string digits;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
    if (!f.matched)
        return os << "(no match)";
    return os << "name=" << (f.name ? "\"" + *f.name + "\"" : "(none)") << " digits=" << f.digits;
}

Found ours(const std::string& text) {
    Found f;
    if (auto m = find_process_column(text)) {
        f.matched = true;
        if (m->name)
            f.name = std::string(*m->name);
        f.digits = std::string(m->digits);
    }
    return f;
}

Found reference(const std::string& text) {
    static const std::regex re(R"re(users:\(\((?:"([^"]+)")?,pid=(\d+))re");
    Found f;
    std::smatch m;
    if (std::regex_search(text, m, re)) {
        f.matched = true;
        if (m[1].matched)
            f.name = m[1].str();
        f.digits = m[2].str();
    }
    return f;
}

TEST(ProcessColumn, Table) {
    const std::vector<std::pair<std::string, Found>> rows = {
        {"users:((\"java\",pid=812,fd=87))", {true, "java", "812"}},
        {"users:((\"java\",pid=812,fd=87),(\"x\",pid=9,fd=1))", {true, "java", "812"}},
        {"users:((,pid=77,fd=3))", {true, std::nullopt, "77"}},
        {"users:((\"\",pid=5)) users:((\"b c\",pid=6))", {true, "b c", "6"}},
        {"users:((\"a\"b\",pid=3))", {}},
        {"users:((\",pid=5))", {}},
        {"users:((\"java\",pid=))", {}},
        {"users:(\"java\",pid=1)", {}},
        {"users:((\"j\",pid=00123456789012345678901234567890x",
         {true, "j", "00123456789012345678901234567890"}},
        {"users:((users:((\"q\",pid=4", {true, "q", "4"}},
        {"", {}},
    };
    for (const auto& [text, want] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ours(text), want);
        EXPECT_EQ(reference(text), want);
    }
}

// The hand-written search against the regular expression itself, on many texts built from
// the pattern's own pieces.
TEST(ProcessColumn, SameAsTheRegularExpression) {
    const std::vector<std::string> pieces = {
        "users:((", "users:((\"", "users:((,pid=",
        "users:(",  "\"",         "\",pid=",
        ",pid=",    ",pid",       "0",
        "7",        "42",         "a",
        " ",        ",",          "(",
        ")",        "\n",         "u",
        "=",        "\xc3\xa9",
    };
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    int matched = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = length(rng); n > 0; --n)
            text += pieces[piece(rng)];
        const Found want = reference(text);
        ASSERT_EQ(ours(text), want) << testing::PrintToString(text);
        matched += want.matched ? 1 : 0;
    }
    // The texts must exercise both outcomes to prove anything.
    EXPECT_GT(matched, 200);
    EXPECT_LT(matched, 19800);
}

} // namespace
} // namespace velquor
