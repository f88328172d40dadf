/*
 * Tests the JSON writer and reader pair. json_text pretty-prints a value with two spaces per level
 * and keeps member order. write_json_text gives the same text in chunks to a callback, or into a
 * string. parse_json_text is a strict reader that returns an empty result instead of throwing.
 * for_each_array_element walks a top-level array one element at a time. JsonFormError is thrown
 * for strings that are not UTF-8 and for non-finite numbers, and MAX_JSON_DEPTH bounds nesting for
 * both readers.
 */
#include "storage/JsonText.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace velquor;

namespace {

// Joins the pieces with '\n' and adds none at the end, so the expected texts show that json_text
// ends at the closing bracket; lines({"{", "}"}) gives "{\n}".
std::string lines(std::initializer_list<const char*> ls) {
    std::string out;
    for (const char* l : ls) {
        if (!out.empty())
            out += '\n';
        out += l;
    }
    return out;
}

// Builds depth opening then depth closing brackets; nested_arrays(3) is "[[[]]]", and a depth of 0
// gives an empty string.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each row pairs a value with its exact text. Empty containers stay on one line as "{}" and "[]",
// and non-empty ones put each member on its own line.
TEST(JsonText, WorkedExampleAndFreshDocuments) {
    json::object policies;
    policies["peer_actions"] = json::object();
    policies["defaults"] = json::object{{"unknown", "observe"}};

    json::object config;
    config["app_name"] = "Velquor";
    config["app_version"] = "1.0.0";
    config["scan_interval_sec"] = 5;
    config["only_i2p"] = true;
    config["auto_save_events"] = true;
    config["kill_blocked_connections"] = false;
    config["theme"] = "dark";

    json::object state;
    state["last_scan"] = nullptr;
    state["scan_count"] = 0;

    const struct {
        const char* name;
        json::value value;
        std::string text;
    } rows[] = {
        {"policies", policies,
         lines({"{", "  \"peer_actions\": {},", "  \"defaults\": {", "    \"unknown\": \"observe\"",
                "  }", "}"})},
        {"peers", json::object(), "{}"},
        {"blocklist", json::object{{"ips", json::array()}}, lines({"{", "  \"ips\": []", "}"})},
        {"runtime state", state,
         lines({"{", "  \"last_scan\": null,", "  \"scan_count\": 0", "}"})},
        {"config", config,
         lines({"{", "  \"app_name\": \"Velquor\",", "  \"app_version\": \"1.0.0\",",
                "  \"scan_interval_sec\": 5,", "  \"only_i2p\": true,",
                "  \"auto_save_events\": true,", "  \"kill_blocked_connections\": false,",
                "  \"theme\": \"dark\"", "}"})},
        {"empty array", json::array(), "[]"},
    };
    // The row name goes into the failure message, so a mismatch says which document broke.
    for (const auto& row : rows)
        EXPECT_EQ(json_text(row.value), row.text) << row.name;
}

// The parsed members come in the order z, m, a, which is not sorted, and the expected text keeps
// that order. Empty containers nested deep inside stay compact.
TEST(JsonText, NestingIndentsTwoSpacesPerLevelAndKeepsMemberOrder) {
    const json::value v =
        json::parse(R"({"z":[1,{"b":[],"a":{}},[[true]],[]],"m":{"y":{"x":null}},"a":-3})");
    EXPECT_EQ(json_text(v), lines({"{",
                                   "  \"z\": [",
                                   "    1,",
                                   "    {",
                                   "      \"b\": [],",
                                   "      \"a\": {}",
                                   "    },",
                                   "    [",
                                   "      [",
                                   "        true",
                                   "      ]",
                                   "    ],",
                                   "    []",
                                   "  ],",
                                   "  \"m\": {",
                                   "    \"y\": {",
                                   "      \"x\": null",
                                   "    }",
                                   "  },",
                                   "  \"a\": -3",
                                   "}"}));

    // A member assigned again stays in its place; a new one goes to the end.
    json::object o{{"b", 1}, {"a", 2}};
    // Assigning an existing key again must not move it; "b" stays ahead of "a" in the output.
    o["b"] = 3;
    o["c"] = 4;
    EXPECT_EQ(json_text(o), lines({"{", "  \"b\": 3,", "  \"a\": 2,", "  \"c\": 4", "}"}));
}

// A parsed value and a built value that compare equal must give the same bytes. Writing, reading
// back and writing again must also be stable.
TEST(JsonText, EqualValuesGiveIdenticalBytes) {
    const std::string text = R"({"a":[1,2.5,"x\u0001"],"b":{"c":null,"d":18446744073709551615}})";
    const json::value parsed = json::parse(text);
    json::object built;
    // Reserving capacity gives the built object a different internal layout than the parsed one,
    // so equal output shows the text depends only on the values.
    built.reserve(64);
    built["a"] = json::array{1, 2.5, "x\x01"};
    built["b"] = json::object{{"c", nullptr}, {"d", std::numeric_limits<std::uint64_t>::max()}};
    ASSERT_EQ(parsed, json::value(built));
    EXPECT_EQ(json_text(parsed), json_text(built));
    EXPECT_EQ(json_text(parsed), json_text(*parse_json_text(json_text(parsed))));
}

// The text handed over in chunks is the same text, whatever the chunk's size, also for a
// string longer than a chunk.
TEST(JsonText, ChunksMakeTheSameText) {
    // Three hundred events whose strings run from 0 to 39 characters and each end in a tab and a
    // multi-byte character, so escapes and multi-byte sequences land on many different chunk
    // boundaries.
    json::array events;
    for (int i = 0; i < 300; ++i)
        events.push_back(json::object{{"seq", i}, {"text", std::string(i % 40, 'x') + "\t\u00e9"}});
    const struct {
        json::value doc;
        bool short_pieces; // no string longer than the smallest chunk here
    } rows[] = {
        {json::object(), true},
        {json::object{{"long", std::string(70000, 'a') + "\x01" + std::string(500, 'b')}}, false},
        {json::object{{"events", events}, {"nested", json::array{json::array{json::object()}}}},
         true},
    };
    for (const auto& row : rows) {
        const std::string whole = json_text(row.doc);
        // Chunk sizes run from a single byte up to 256 KiB, which is larger than every document in
        // the rows.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{300},
                                  std::size_t{4096}, std::size_t{256 * 1024}}) {
            SCOPED_TRACE(chunk);
            std::string joined;
            std::size_t pieces = 0;
            // Every piece handed to the callback is appended, so the pieces must join to exactly
            // json_text's output for every chunk size.
            write_json_text(
                row.doc,
                [&](std::string_view piece) {
                    joined += piece;
                    ++pieces;
                },
                chunk);
            EXPECT_EQ(joined, whole);
            // Handed over as it is made, never held whole.
            if (row.short_pieces && chunk >= 300) {
                // A piece may run up to 64 bytes past the chunk size. For a 30000-byte text at
                // chunk 300, at least 30000 / 364 = 82 pieces are required. The long-string row is
                // skipped because one string can exceed any chunk.
                EXPECT_GE(pieces, whole.size() / (chunk + 64));
            }
        }
    }
}

TEST(JsonText, StringEscapes) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"\x1f", R"("\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"a/b", R"("a/b")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "\"\xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""},
        {"tab\there\x01", R"("tab\there\u0001")"},
    };
    for (const auto& row : rows) {
        // The row's output text is streamed so a failure names the escape that broke.
        EXPECT_EQ(json_text(json::string(row.in)), row.out) << row.out;
        // Keys are strings too, and members and elements are written by a path of their own.
        EXPECT_EQ(json_text(json::object{{row.in, 1}}), "{\n  " + row.out + ": 1\n}") << row.out;
        EXPECT_EQ(json_text(json::object{{"k", row.in}}), "{\n  \"k\": " + row.out + "\n}")
            << row.out;
        EXPECT_EQ(json_text(json::array{row.in, 2}), "[\n  " + row.out + ",\n  2\n]") << row.out;
        // Reading the escaped text back must give the original bytes, so each escape is
        // reversible.
        const auto back = parse_json_text(row.out);
        ASSERT_TRUE(back) << row.out;
        EXPECT_EQ(back->as_string(), row.in);
    }
}

// Each byte sequence that is not valid UTF-8 must throw, whether it sits in a bare string, a key,
// a member value or an array element.
TEST(JsonText, TextThatIsNotUtf8HasNoJsonForm) {
    for (const char* bad :
         {"\xff", "ab\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
        EXPECT_THROW(json_text(json::string(bad)), JsonFormError);
        EXPECT_THROW(json_text(json::object{{bad, 1}}), JsonFormError);
        EXPECT_THROW(json_text(json::object{{"k", bad}}), JsonFormError);
        EXPECT_THROW(json_text(json::array{1, bad}), JsonFormError);
    }
}

TEST(JsonText, Numbers) {
    const struct {
        json::value in;
        const char* out;
    } rows[] = {
        {0, "0"},
        {-1, "-1"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {5.0, "5.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {1e100, "1e+100"},
        {1e22, "1e+22"},
        {-1.5e-7, "-1.5e-07"},
        {123456789.0, "123456789.0"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(json_text(row.in), row.out);
        EXPECT_EQ(json_text(json::object{{"n", row.in}}),
                  std::string("{\n  \"n\": ") + row.out + "\n}");
        EXPECT_EQ(json_text(json::array{row.in}), std::string("[\n  ") + row.out + "\n]");
        const auto back = parse_json_text(row.out);
        ASSERT_TRUE(back) << row.out;
        // Checking the kind catches a double that comes back as an integer, and an unsigned
        // maximum that comes back as a signed or double value.
        EXPECT_EQ(back->kind(), row.in.kind()) << row.out;
        EXPECT_EQ(*back, row.in) << row.out;
    }
    // -0.0 compares equal to 0.0, so only signbit shows that the reader kept the sign.
    EXPECT_TRUE(std::signbit(parse_json_text("-0.0")->as_double()));
}

// Infinities and NaN must throw, even when nested inside an array in an object.
TEST(JsonText, NonFiniteNumbersHaveNoJsonForm) {
    for (double d :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(json_text(d), JsonFormError);
        EXPECT_THROW(json_text(json::object{{"a", json::array{1, d}}}), JsonFormError);
        // The overload that writes into a string must leave its target unchanged when the value
        // has no JSON form.
        std::string out = "kept";
        EXPECT_THROW(write_json_text(out, json::array{"x", d}), JsonFormError);
        EXPECT_EQ(out, "kept");
    }
}

// Boost 1.81's own number conversion misses by one unit in the last place for many
// inputs; the reader must give back exactly the double that was written.
TEST(JsonText, FractionalNumbersRoundTripExactly) {
    // The fixed seed gives the same 20000 values on every run.
    std::mt19937_64 rng(20240601);
    int checked = 0;
    while (checked < 20000) {
        // Random bit patterns reach every exponent, subnormals included. Infinities and NaNs are
        // skipped and do not count toward the total.
        const double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d))
            continue;
        const std::string text = json_text(d);
        const auto back = parse_json_text(text);
        ASSERT_TRUE(back) << text;
        ASSERT_TRUE(back->is_double()) << text;
        // Comparing bit patterns makes every last-place bit and the sign of zero count.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get_double()), std::bit_cast<std::uint64_t>(d))
            << text;
        ++checked;
    }
    EXPECT_EQ(parse_json_text("1065.8407894736843")->as_double(), 1065.8407894736843);
}

// Every input here must give an empty result rather than an exception. The inputs are empty or
// whitespace-only texts, truncated or trailing text, a trailing comma, single quotes, NaN and
// Infinity, overflowing numbers, a lone surrogate escape, invalid UTF-8, a comment, a byte order
// mark, and nesting one level too deep.
TEST(JsonText, ReaderRefusesWhatIsNotOneStrictJsonText) {
    const std::string too_deep = nested_arrays(MAX_JSON_DEPTH + 1);
    const std::string bom_doc = "\xef\xbb\xbf{}";
    for (const std::string& bad :
         {std::string(), std::string(" \n\t "), std::string("{"), std::string("{} x"),
          std::string("[1,]"), std::string("{'a': 1}"), std::string("NaN"), std::string("Infinity"),
          std::string("[1e400]"), std::string("-1e400"), std::string("\"\\ud800\""),
          std::string("\"\xff\""), std::string("\"\xed\xa0\x80\""), std::string("/* c */ 1"),
          bom_doc, too_deep}) {
        // Only the first 40 characters go into the failure message, so the deep input does not
        // flood the log.
        EXPECT_FALSE(parse_json_text(bad)) << bad.substr(0, 40);
    }
    // Nesting of exactly MAX_JSON_DEPTH levels is accepted, so the limit is inclusive.
    const auto deepest = parse_json_text(nested_arrays(MAX_JSON_DEPTH));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(deepest->is_array());
    // A number that underflows reads as zero, while one that overflows, like 1e400 above, is
    // refused.
    EXPECT_EQ(parse_json_text("1e-400")->as_double(), 0.0);
    // Whitespace around the text is allowed, and a repeated key keeps its last value.
    EXPECT_EQ(parse_json_text(" {\"a\":1,\"a\":2} \n")->as_object().at("a"), 2);
    // An escaped surrogate pair is joined into a single four-byte UTF-8 sequence.
    EXPECT_EQ(parse_json_text("\"\\ud83d\\ude00\"")->as_string(), "\xf0\x9f\x98\x80");
}

// Element by element, the reader must see exactly what the whole-document reader sees.
TEST(JsonText, ArrayElementsOneByOneReadAsTheWholeArray) {
    const struct {
        std::string text;
        ArrayText kind;
    } rows[] = {
        {"[]", ArrayText::array},
        {" [ 1 , -2.5e3, \"two\", true, null, {}, []] ", ArrayText::array},
        {"[{\"a\": [1, {\"b\": \"x\"}], \"a\": 2}, [[[]]], \"\\u00e9\", 18446744073709551615]",
         ArrayText::array},
        {"[" + nested_arrays(MAX_JSON_DEPTH - 1) + "]", ArrayText::array},
        {"{\"a\": [1]}", ArrayText::not_array},
        {"\"text\"", ArrayText::not_array},
        {"12", ArrayText::not_array},
        {"null", ArrayText::not_array},
        {"[1, 2", ArrayText::not_json},
        {"[1] [2]", ArrayText::not_json},
        {"{\"a\": 1", ArrayText::not_json},
        {"[1,]", ArrayText::not_json},
        {"", ArrayText::not_json},
        {"[" + nested_arrays(MAX_JSON_DEPTH) + "]", ArrayText::not_json},
    };
    // for_each_array_element returns array for a valid top-level array. It returns not_array for
    // valid JSON of another type, and not_json for text the strict reader would refuse. The last
    // row counts its outer bracket, which makes MAX_JSON_DEPTH + 1 levels.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 60));
        json::array seen;
        const ArrayText kind =
            for_each_array_element(row.text, [&](const json::value& v) { seen.push_back(v); });
        EXPECT_EQ(kind, row.kind);
        if (row.kind == ArrayText::array) {
            const auto whole = parse_json_text(row.text);
            ASSERT_TRUE(whole);
            // The collected elements are compared through json_text with the whole-document
            // result, so a repeated key must resolve to 2 in both, and number kinds must match.
            EXPECT_EQ(json_text(seen), json_text(*whole));
        }
    }
}

} // namespace
