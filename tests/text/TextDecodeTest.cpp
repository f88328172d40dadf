/*
 * Tests the strict UTF-8 check, and the lenient decoder for UTF-8, ASCII, iconv codesets and an
 * unknown codeset. It also tests the codeset taken from LC_ALL, line splitting, and splitting and
 * stripping at Unicode white space. Most tests are tables of input and expected result, run under
 * SCOPED_TRACE so that a failure names its input.
 */
#include "text/TextDecode.h"
#include "text/Utf8.h"
#include "text/WhiteSpace.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velquor {
namespace {

TEST(Utf8, StrictValidation) {
    // Each row pairs bytes with whether is_valid_utf8 must accept them. The NUL row is built with
    // an explicit length of 10, since a plain literal would end at the NUL.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"", true},
        {"plain ascii\t\r\n", true},
        {std::string("nul\0inside", 10), true},
        {"\xc2\x80 \xdf\xbf", true},
        {"\xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf", true},
        {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},
        {"\x80", false},
        {"\xbf", false},
        {"\xc0\xaf", false},
        {"\xc1\xbf", false},
        {"\xe0\x9f\xbf", false},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xed\xa0\x80", false},
        {"\xed\xbf\xbf", false},
        {"\xf4\x90\x80\x80", false},
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xc2", false},
        {"\xe2\x82", false},
        {"\xf0\x9f\x98", false},
        {"\xc2 ", false},
        {"\xe2\x28\xa1", false},
    };
    for (const auto& [bytes, valid] : rows) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(is_valid_utf8(bytes), valid);
        // Valid text passes the lenient decoder unchanged; anything else is changed.
        EXPECT_EQ(LenientDecoder("UTF-8").text(bytes) == bytes, valid);
        // The ASCII-codeset decoder is expected to leave valid UTF-8 untouched too, and to change
        // every invalid row.
        EXPECT_EQ(LenientDecoder("ANSI_X3.4-1968").text(bytes) == bytes, valid);
    }
}

TEST(DecodeText, OtherCodesetsThroughIconv) {
    const LenientDecoder latin1("ISO-8859-1");
    const LenientDecoder euc_jp("EUC-JP");
    // One input byte becomes a two-byte UTF-8 sequence.
    EXPECT_EQ(latin1.text("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(euc_jp.text("\xa4\xa2"), "\xe3\x81\x82");
    // Cut off at the end: a replacement in text, dropped from a name.
    EXPECT_EQ(euc_jp.text("ok \xa4"), "ok \xef\xbf\xbd");
    // Unlike text, name drops the cut-off tail instead of replacing it.
    EXPECT_EQ(euc_jp.name("ok \xa4"), "ok ");
    // No such character: one replacement, and the rest decoded.
    EXPECT_EQ(euc_jp.text("\xa4\x20ok"), "\xef\xbf\xbd ok");
    // A codeset the converter does not know counts as UTF-8.
    EXPECT_EQ(LenientDecoder("NO-SUCH-CODESET").text("x\xff"), "x\xef\xbf\xbd");
    // Long enough to make the converter ask for more room.
    const std::string latin(100000, '\xe9');
    // The expected output is 100000 copies of the two-byte sequence: 200000 bytes, twice the
    // input.
    std::string utf8;
    for (int i = 0; i < 100000; ++i)
        utf8 += "\xc3\xa9";
    EXPECT_EQ(latin1.text(latin), utf8);
}

TEST(DecodeText, LocaleCodesetFromEnvironment) {
    // Copied because setenv may invalidate the pointer getenv returned; LC_ALL is put back or
    // unset at the end.
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"C.UTF-8", "UTF-8"},
        {"C", "ANSI_X3.4-1968"},
        {"xx_NOWHERE.bogus", ""},
    };
    for (const auto& [locale, codeset] : rows) {
        ::setenv("LC_ALL", locale, 1);
        // An unknown locale gives an empty codeset. The next two checks show that such a decoder
        // still reads input as UTF-8.
        EXPECT_EQ(locale_codeset(), codeset) << locale;
        const LenientDecoder decoder(locale_codeset());
        EXPECT_EQ(decoder.text("r\xc3\xb6"), "r\xc3\xb6") << locale;
        EXPECT_EQ(decoder.text("r\xf6"), "r\xef\xbf\xbd") << locale;
    }
    // Reached even after failed checks, since EXPECT does not end the test.
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST(SplitLines, AllThreeLineEnds) {
    using Lines = std::vector<std::string_view>;
    // "\r\n" counts as one line end, and a lone "\r" or "\n" as one each. A final line end adds no
    // empty line. For example, "\r\r\n\n" holds three ends and so three empty lines.
    const std::vector<std::pair<std::string, Lines>> rows = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"a\r", {"a"}},
        // Other line separators stay inside the line.
        {"a\u2028b\vc\u0085d\fe\x1c", {"a\u2028b\vc\u0085d\fe\x1c"}},
    };
    for (const auto& [text, lines] : rows) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(split_lines(text), lines);
    }
}

// Every white space character, and some that only look like it.
const std::vector<std::string> SPACES = {
    "\t",     "\n",     "\v",     "\f",     "\r",     "\x1c",   "\x1d",   "\x1e",
    "\x1f",   " ",      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};
const std::vector<std::string> NOT_SPACES = {
    "\x1b",   "\x7f",   "\u0084", "\u00a1", "\u180e", "\u200b", "\u2027",
    "\u202a", "\u2060", "\u3001", "\ufeff", "\u1681", "\u2100", "\u205e",
};

// split_space writes at most max_splits + 1 views into out and returns how many it wrote; resize
// drops the unused ones. For example, 6 gives a buffer of 7.
std::vector<std::string_view> split(std::string_view s, std::size_t max_splits) {
    std::vector<std::string_view> out(max_splits + 1);
    out.resize(split_space(s, out.data(), max_splits));
    return out;
}

TEST(WhiteSpace, SplitsAndStripsAtUnicodeWhiteSpace) {
    for (const std::string& sp : SPACES) {
        SCOPED_TRACE(testing::PrintToString(sp));
        // space_at gives the byte length of the white-space character at the offset, so multibyte
        // ones give more than 1.
        EXPECT_EQ(space_at(sp, 0), sp.size());
        // The doubled separator between b and c gives no empty field.
        EXPECT_EQ(split("a" + sp + "b" + sp + sp + "c", 6),
                  (std::vector<std::string_view>{"a", "b", "c"}));
        // Only the ends are stripped; the inner space stays.
        EXPECT_EQ(strip_space(sp + "x" + sp + "y" + sp), "x" + sp + "y");
    }
    for (const std::string& other : NOT_SPACES) {
        SCOPED_TRACE(testing::PrintToString(other));
        EXPECT_EQ(space_at(other, 0), 0u);
        const std::string word = "a" + other + "b";
        // Look-alikes never split a word.
        EXPECT_EQ(split(word, 6), std::vector<std::string_view>{word});
        EXPECT_EQ(strip_space(other + "x" + other), other + "x" + other);
    }
}

TEST(WhiteSpace, SplitLimitKeepsTheRest) {
    using Fields = std::vector<std::string_view>;
    // With 6 splits, the seventh field holds the rest as it stands, inner and trailing spaces
    // included. With 0 splits only leading space goes, so "  a b" gives "a b". Empty or all-space
    // text gives no fields.
    const std::vector<std::tuple<std::string, std::size_t, Fields>> rows = {
        {"", 6, {}},
        {" \t ", 6, {}},
        {"a", 6, {"a"}},
        {"  a  b  ", 6, {"a", "b"}},
        {"a b c d e f g", 6, {"a", "b", "c", "d", "e", "f", "g"}},
        {"a b c d e f g  h\u00a0 i ", 6, {"a", "b", "c", "d", "e", "f", "g  h\u00a0 i "}},
        {"a b", 0, {"a b"}},
        {"  a b", 0, {"a b"}},
        {"a \u3000b", 1, {"a", "b"}},
    };
    for (const auto& [text, max_splits, fields] : rows) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(split(text, max_splits), fields);
    }
    // Cut or stray bytes are no white space and never read past the end.
    EXPECT_EQ(strip_space("\xe2\x80"), "\xe2\x80");
    // A stray byte at the end is neither stripped nor read past.
    EXPECT_EQ(strip_space("x\xc2"), "x\xc2");
    // The ASCII space still splits, and the cut sequences stay inside their fields.
    EXPECT_EQ(split("\xe3\x80 \xe1", 6), (Fields{"\xe3\x80", "\xe1"}));
}

} // namespace
} // namespace velquor
