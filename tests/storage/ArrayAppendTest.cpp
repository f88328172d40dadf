#include "storage/DocumentFiles.h"

#include "storage/ArrayFileCache.h"
#include "storage/JsonText.h"
#include "support/HangAlarm.h"
#include "support/TempHome.h"
#include "system/OsError.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <sys/stat.h>

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace velquor;
using test::file_exists;
using test::read_file;
using test::TempHome;
using test::write_file;

namespace {

class ArrayAppendTest : public ::testing::Test {
  protected:
    void SetUp() override { TempHome::wipe(); }
    static std::string home(const std::string& rel) { return TempHome::path() + "/" + rel; }

    // The file must hold exactly what saving the whole array would write.
    static void expect_document(const std::string& path, const json::array& expected,
                                const std::string& why) {
        EXPECT_EQ(read_file(path), json_text(expected)) << why;
        EXPECT_FALSE(file_exists(path + ".tmp")) << why;
    }
};

// Nested, so that the depth of the cached element texts shows in the bytes.
json::value item(int n) {
    return json::object{{"n", n},
                        {"tags", json::array{"t" + std::to_string(n)}},
                        {"pid", n % 2 ? json::value(nullptr) : json::value(n)}};
}

json::array items(int from, int to) {
    json::array a;
    for (int i = from; i <= to; ++i)
        a.push_back(item(i));
    return a;
}

TEST_F(ArrayAppendTest, WhatIsNotAnArrayStartsAfresh) {
    const std::string path = home("logs/events.json");
    const struct {
        const char* name;
        const char* stored; // nullptr: no file
        json::array expected;
    } rows[] = {
        {"missing file and folder", nullptr, items(9, 9)},
        {"object", "{\"a\": [1]}", items(9, 9)},
        {"string", "\"x\"", items(9, 9)},
        {"invalid JSON", "[1, 2", items(9, 9)},
        {"byte-order mark", "\xef\xbb\xbf[1]", items(9, 9)},
        {"empty array", "[]", items(9, 9)},
        {"array", "[1, \"two\"]", json::array{1, "two", item(9)}},
    };
    for (const auto& row : rows) {
        TempHome::wipe();
        if (row.stored)
            write_file(path, row.stored);
        append_json_array(path, item(9));
        expect_document(path, row.expected, row.name);
    }
}

TEST_F(ArrayAppendTest, KeepsTheNewestUnderTheCap) {
    const std::string a = home("a.json");
    const std::string b = home("b.json");
    // Interleaved, so that what is kept for one path never leaks into the other.
    for (int i = 1; i <= 5; ++i) {
        append_json_array(a, item(i), 3);
        append_json_array(b, item(100 + i), std::nullopt);
    }
    expect_document(a, items(3, 5), "capped");
    expect_document(b, items(101, 105), "no cap");

    // A longer array edited by hand is cut to the newest at the next append.
    save_json(a, items(1, 10));
    append_json_array(a, item(11), 3);
    expect_document(a, items(9, 11), "cut");

    save_json(b, items(1, 10));
    for (int i = 11; i <= 40; ++i)
        append_json_array(b, item(i), std::nullopt);
    expect_document(b, items(1, 40), "uncapped");
}

TEST_F(ArrayAppendTest, DefaultCapDropsTheOldest) {
    const std::string path = home("logs/events.json");
    json::array log;
    for (int i = 0; i < static_cast<int>(DEFAULT_MAX_ITEMS); ++i)
        log.push_back(i);
    save_json(path, log);
    append_json_array(path, item(-1));
    append_json_array(path, item(-2));
    log.erase(log.begin(), log.begin() + 2);
    log.push_back(item(-1));
    log.push_back(item(-2));
    ASSERT_EQ(log.size(), DEFAULT_MAX_ITEMS);
    expect_document(path, log, "at the cap");
    EXPECT_EQ(load_json(path, nullptr), log);
}

// Appends reuse what they last wrote; any other change of the file must be seen.
TEST_F(ArrayAppendTest, AChangeByAnyoneElseIsReadAfresh) {
    const std::string path = home("logs/events.json");
    const json::array other = json::array{"other", "content"};
    const struct {
        const char* name;
        std::function<void()> change;
        json::array expected;
    } rows[] = {
        {"rewritten in place", [&] { write_file(path, "[\"edited\"]"); },
         json::array{"edited", item(9)}},
        {"saved", [&] { save_json(path, other); }, json::array{"other", "content", item(9)}},
        {"replaced by rename, same size",
         [&] {
             std::string text = read_file(path);
             text[text.find("t2")] = 'Y';
             write_file(path + ".other", text);
             ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
         },
         [] {
             json::array a = items(1, 2);
             a[1].as_object()["tags"] = json::array{"Y2"};
             a.push_back(item(9));
             return a;
         }()},
        {"removed", [&] { fs::remove(path); }, items(9, 9)},
        {"replaced by an object", [&] { write_file(path, "{}"); }, items(9, 9)},
    };
    for (const auto& row : rows) {
        TempHome::wipe();
        append_json_array(path, item(1));
        append_json_array(path, item(2));
        row.change();
        append_json_array(path, item(9));
        expect_document(path, row.expected, row.name);
    }
}

// The faults of the file system, which every writer meets, are WriteFaultTest's rows.
TEST_F(ArrayAppendTest, AFailedAppendChangesNothingAndIsForgotten) {
    const std::string path = home("logs/events.json");
    append_json_array(path, item(1));
    append_json_array(path, item(2));
    const std::string before = read_file(path);

    EXPECT_THROW(append_json_array(path, json::array{std::numeric_limits<double>::quiet_NaN()}),
                 JsonFormError);
    EXPECT_EQ(read_file(path), before);

    append_json_array(path, item(4));
    json::array expected = items(1, 2);
    expected.push_back(item(4));
    expect_document(path, expected, "after the failure");
}

// Reading ahead tells what lies there, never waits on what is no file, and an append
// after it writes what an append without it would.
TEST_F(ArrayAppendTest, ReadingAheadTellsWhatLiesThereAndChangesNoAppend) {
    const std::string path = home("logs/events.json");
    const struct {
        const char* name;
        std::function<void()> make; // nothing: no file
        ArrayFileState state;
        json::array expected;
    } rows[] = {
        {"missing", nullptr, ArrayFileState::absent, items(9, 9)},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ArrayFileState::unreadable,
         items(9, 9)},
        {"object", [&] { write_file(path, "{\"a\": [1]}"); }, ArrayFileState::not_array,
         items(9, 9)},
        {"invalid JSON", [&] { write_file(path, "[1, 2"); }, ArrayFileState::unreadable,
         items(9, 9)},
        {"array in another layout", [&] { write_file(path, "[1,{\"n\":[ 2 ]}]"); },
         ArrayFileState::array, json::array{1, json::object{{"n", json::array{2}}}, item(9)}},
        {"array over the cap", [&] { save_json(path, items(1, 12)); }, ArrayFileState::array,
         [] {
             json::array a = items(4, 12);
             a.push_back(item(9));
             return a;
         }()},
    };
    ArrayFileCache& cache = ArrayFileCache::instance();
    for (const auto& row : rows) {
        // A read that waited on the pipe would never return.
        test::HangAlarm bound(std::string("reading ahead at ") + row.name);
        TempHome::wipe();
        fs::create_directories(home("logs"));
        cache.forget(path);
        if (row.make)
            row.make();
        EXPECT_EQ(cache.prime(path, 10), row.state) << row.name;
        if (row.state != ArrayFileState::absent || !row.make) {
            append_json_array(path, item(9), 10);
            expect_document(path, row.expected, row.name);
        }
    }

    // Read ahead, then replaced behind the cache's back: the append must see the change.
    TempHome::wipe();
    save_json(path, items(1, 2));
    cache.forget(path);
    EXPECT_EQ(cache.prime(path, 10), ArrayFileState::array);
    std::string text = read_file(path);
    text[text.find("t2")] = 'Y';
    write_file(path + ".other", text);
    ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
    append_json_array(path, item(9), 10);
    json::array expected = items(1, 2);
    expected[1].as_object()["tags"] = json::array{"Y2"};
    expected.push_back(item(9));
    expect_document(path, expected, "replaced after reading ahead");
}

// At the cap the text held for appends must stay near the file's size however many
// appends come: dropped elements are given back, and the room never doubles.
TEST_F(ArrayAppendTest, WhatIsHeldAtTheCapStaysNearTheFileSize) {
    const std::string path = home("logs/events.json");
    ArrayFileCache& cache = ArrayFileCache::instance();
    const std::size_t cap = 1000;
    save_json(path, items(1, static_cast<int>(cap)));
    cache.forget(path);
    double worst = 0;
    for (int i = 1; i <= 3000; ++i) {
        append_json_array(path, item(1000 + i), cap);
        const double file = static_cast<double>(fs::file_size(path));
        worst = std::max(worst, static_cast<double>(cache.bytes_held(path)) / file);
    }
    EXPECT_LE(worst, 1.6);
    expect_document(path, items(3001, 4000), "after the appends");
}

} // namespace
