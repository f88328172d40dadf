#include "storage/PipedOut.h"

#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"
#include "system/OsError.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace json = boost::json;
using namespace velquor;
using test::describe;
using test::error_text;
using test::file_exists;
using test::read_file;
using test::TempHome;

namespace {

TEST(PipedOutTest, PiecesArriveWholeAndInOrder) {
    // Pieces of many sizes, each longer or shorter than the one before, so a buffer reused
    // before its piece was written shows up as a wrong text.
    std::string expected;
    std::vector<std::string> pieces;
    for (int i = 0; i < 200; ++i) {
        pieces.push_back(std::string(static_cast<std::size_t>((i * 7919) % 5000),
                                     static_cast<char>('a' + i % 26)) +
                         std::to_string(i));
        expected += pieces.back();
    }
    std::string written;
    int calls = 0;
    int elsewhere = 0;
    const std::thread::id caller = std::this_thread::get_id();
    const TextOut out = [&](std::string_view piece) {
        written += piece;
        ++calls;
        elsewhere += std::this_thread::get_id() != caller;
    };
    PipedOut piped(out);
    for (const std::string& piece : pieces)
        piped.put(piece);
    piped.finish();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(calls, 200);
    // All but the last, which finish writes once the writer is done.
    EXPECT_EQ(elsewhere, 199);

    // A document of one piece is written by finish, in the caller's thread.
    written.clear();
    elsewhere = 0;
    PipedOut single(out);
    single.put("only");
    EXPECT_EQ(written, "");
    single.finish();
    EXPECT_EQ(written, "only");
    EXPECT_EQ(elsewhere, 0);
}

TEST(PipedOutTest, AFailedWriteIsThrownToTheMakerAndNothingAfterItIsWritten) {
    std::vector<std::string> written;
    const TextOut out = [&](std::string_view piece) {
        if (piece == "third")
            throw OsError(28);
        written.emplace_back(piece);
    };
    {
        PipedOut piped(out);
        piped.put("first");
        piped.put("second");
        piped.put("third");
        // The failure surfaces at a later put or at finish, never silently.
        bool thrown = false;
        try {
            piped.put("fourth");
            piped.put("fifth");
            piped.finish();
        } catch (const OsError& e) {
            thrown = true;
            EXPECT_EQ(e.error_number(), 28);
        }
        EXPECT_TRUE(thrown);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"first", "second"}));

    // Left without finish (the maker failed): the destructor waits for the piece being
    // written and writes nothing more.
    std::vector<std::string> later;
    {
        PipedOut piped([&](std::string_view piece) { later.emplace_back(piece); });
        piped.put("one");
        piped.put("two");
    }
    EXPECT_EQ(later, (std::vector<std::string>{"one"}));
}

// A document of several pieces goes through the second thread: whole when it succeeds, and
// a write cut short part way fails the save and spares the stored document.
TEST(PipedOutTest, ADocumentOfManyPiecesIsSavedWholeOrNotAtAll) {
    TempHome::wipe();
    const std::string path = TempHome::path() + "/data/peers.json";
    json::object big;
    for (int i = 0; i < 60000; ++i)
        big.emplace("198.51.100." + std::to_string(i),
                    json::object{{"action", "observe"}, {"seen", i}, {"note", std::string(40, 'n')}});
    const std::string text = json_text(big);
    ASSERT_GT(text.size(), 4u << 20);

    save_json(path, json::object{{"old", true}});
    const std::string before = describe(path);
    const std::string message = test::output_of([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{3u << 20, 3u << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return error_text([&] { save_json(path, big); });
    });
    EXPECT_EQ(message, "[Errno 27] File too large");
    EXPECT_EQ(describe(path), before);
    EXPECT_FALSE(file_exists(path + ".tmp"));

    save_json(path, big);
    EXPECT_EQ(read_file(path), text);
    EXPECT_FALSE(file_exists(path + ".tmp"));
}

} // namespace
