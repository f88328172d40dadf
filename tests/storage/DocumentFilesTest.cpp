/*
 * Tests for the document-file layer: paths derived from the home directory, the home lookup,
 * directory creation, loading with a fallback, saving through a ".tmp" file, and behaviour under
 * write faults. SetUp wipes the temporary home, so each test starts from an empty tree. Errors are
 * compared as text of the form "[Errno N] message: 'path'" through error_text. The failing save of
 * each fault row runs in a child process via output_of, which keeps a blocking open or a file-size
 * limit out of the test process.
 */
#include "storage/DocumentFiles.h"

#include "storage/JsonText.h"
#include "support/ChildProcess.h"
#include "support/TempHome.h"
#include "support/WriteFaults.h"
#include "system/OsError.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace json = boost::json;
namespace fs = std::filesystem;
using namespace velquor;
using test::describe;
using test::error_text;
using test::file_exists;
using test::read_file;
using test::TempHome;
using test::write_file;

namespace {

class DocumentFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { TempHome::wipe(); }
    static std::string home(const std::string& rel) { return TempHome::path() + "/" + rel; }
};

// Every path sits under HOME/.local/share/velquor, with documents in the data and logs subfolders
// and config.json at the base.
TEST_F(DocumentFilesTest, PathsFollowTheHomeDirectory) {
    const std::string base = TempHome::path() + "/.local/share/velquor";
    const Paths& p = paths();
    EXPECT_EQ(p.DEFAULT_BASE_DIR, base);
    EXPECT_EQ(p.DEFAULT_DATA_DIR, base + "/data");
    EXPECT_EQ(p.DEFAULT_LOG_DIR, base + "/logs");
    EXPECT_EQ(p.DEFAULT_EXPORT_DIR, base + "/exports");
    EXPECT_EQ(p.CONFIG_PATH, base + "/config.json");
    EXPECT_EQ(p.PEERS_PATH, base + "/data/peers.json");
    EXPECT_EQ(p.BLOCKLIST_PATH, base + "/data/blocklist.json");
    EXPECT_EQ(p.POLICIES_PATH, base + "/data/policies.json");
    EXPECT_EQ(p.STATE_PATH, base + "/data/runtime_state.json");
    EXPECT_EQ(p.EVENTS_PATH, base + "/logs/events.json");
}

// An empty HOME is treated like an unset one, and both fall back to the password-database entry
// for the current user.
TEST_F(DocumentFilesTest, HomeComesFromThePasswordDatabaseWhenHomeIsUnsetOrEmpty) {
    const struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string from_db = pw->pw_dir;
    ::setenv("HOME", "", 1);
    EXPECT_EQ(home_directory(), from_db);
    ::unsetenv("HOME");
    EXPECT_EQ(home_directory(), from_db);
    ::setenv("HOME", TempHome::path().c_str(), 1);
    EXPECT_EQ(home_directory(), TempHome::path());
}

TEST_F(DocumentFilesTest, EnsureDirsCreatesTheTreeAndNamesTheLevelThatFails) {
    const Paths& p = paths();
    // Calling ensure_dirs twice shows that existing directories are not an error.
    ensure_dirs();
    ensure_dirs();
    for (const std::string* d :
         {&p.DEFAULT_BASE_DIR, &p.DEFAULT_DATA_DIR, &p.DEFAULT_LOG_DIR, &p.DEFAULT_EXPORT_DIR})
        EXPECT_EQ(describe(*d), "directory") << *d;

    // A regular file placed at one level makes creation fail. A file at the base gives EEXIST
    // naming the base. A file higher up, at .local/share, gives ENOTDIR naming the base, the path
    // being created. A file at the logs folder gives EEXIST naming that folder.
    const struct {
        std::string blocker;
        std::string message;
    } rows[] = {
        {p.DEFAULT_BASE_DIR, "[Errno 17] File exists: '" + p.DEFAULT_BASE_DIR + "'"},
        {home(".local/share"), "[Errno 20] Not a directory: '" + p.DEFAULT_BASE_DIR + "'"},
        {p.DEFAULT_LOG_DIR, "[Errno 17] File exists: '" + p.DEFAULT_LOG_DIR + "'"},
    };
    for (const auto& row : rows) {
        TempHome::wipe();
        write_file(row.blocker, "in the way");
        EXPECT_EQ(error_text([] { ensure_dirs(); }), row.message);
    }
}

// Anything that is not readable, valid UTF-8 JSON gives the fallback: empty or blank text, a
// byte-order mark, 300-deep nesting, 1e400, a lone surrogate, a directory, or a dangling or
// looping link. Any valid document, even null or a bare number, is returned as stored.
TEST_F(DocumentFilesTest, LoadGivesTheStoredValueOrTheFallback) {
    const json::value fallback = json::object{{"fallback", true}};
    const std::string path = home("doc.json");
    const struct {
        const char* name;
        std::function<void()> setup;
        json::value expected;
    } rows[] = {
        {"missing", [] {}, fallback},
        {"empty", [&] { write_file(path, ""); }, fallback},
        {"blank", [&] { write_file(path, " \n\t\r "); }, fallback},
        {"invalid JSON", [&] { write_file(path, "{\"a\": }"); }, fallback},
        {"invalid UTF-8", [&] { write_file(path, "[\"caf\xe9\"]"); }, fallback},
        {"byte-order mark", [&] { write_file(path, "\xef\xbb\xbf{\"a\": 1}"); }, fallback},
        {"too deep", [&] { write_file(path, std::string(300, '[') + std::string(300, ']')); },
         fallback},
        {"number beyond a double", [&] { write_file(path, "{\"n\": 1e400}"); }, fallback},
        {"lone surrogate", [&] { write_file(path, "\"\\udc00\""); }, fallback},
        {"a directory", [&] { fs::create_directory(path); }, fallback},
        {"dangling link", [&] { fs::create_symlink(home("nowhere"), path); }, fallback},
        {"link loop", [&] { fs::create_symlink(path, path); }, fallback},
        {"a number", [&] { write_file(path, "42"); }, 42},
        {"an array", [&] { write_file(path, "[1, \"two\"]"); }, json::array{1, "two"}},
        {"null", [&] { write_file(path, "null"); }, nullptr},
        {"an object", [&] { write_file(path, "{\"b\": 1, \"a\": [2.5]}"); },
         json::object{{"b", 1}, {"a", json::array{2.5}}}},
        {"link to a document",
         [&] {
             write_file(home("real.json"), "[true]");
             fs::create_symlink(home("real.json"), path);
         },
         json::array{true}},
    };
    for (const auto& row : rows) {
        TempHome::wipe();
        row.setup();
        const json::value got = load_json(path, fallback);
        EXPECT_EQ(got, row.expected) << row.name;
        // The text comparison also checks key order ("b" before "a"), which boost::json object
        // equality ignores.
        EXPECT_EQ(json_text(got), json_text(row.expected)) << row.name;
    }
    // A parent that is a file means no document: ENOTDIR counts as absence.
    write_file(home("plain"), "x");
    EXPECT_EQ(load_json(home("plain/doc.json"), fallback), fallback);
}

// A 300-character path component makes the existence check fail with ENAMETOOLONG. That error
// reaches the caller instead of being treated as absence.
TEST_F(DocumentFilesTest, AnErrorOfTheExistenceTestReachesTheCaller) {
    const std::string path = home(std::string(300, 'n') + "/doc.json");
    EXPECT_EQ(error_text([&] { load_json(path, nullptr); }),
              "[Errno 36] File name too long: '" + path + "'");
}

// Missing parents a/b/c are created. The text uses two-space indentation, keeps keys in insertion
// order, and writes "é" as its raw UTF-8 bytes.
TEST_F(DocumentFilesTest, SaveWritesTheTextFormThroughANewFile) {
    const std::string path = home("a/b/c/x.json");
    const json::value doc = json::object{{"k", json::array{1, "\xc3\xa9"}}, {"e", json::object()}};
    save_json(path, doc);
    EXPECT_EQ(read_file(path), json_text(doc));
    EXPECT_EQ(read_file(path), "{\n  \"k\": [\n    1,\n    \"\xc3\xa9\"\n  ],\n  \"e\": {}\n}");
    EXPECT_FALSE(file_exists(path + ".tmp"));

    // A leftover temporary file is emptied and reused; the new file is the user's alone,
    // whatever the replaced one had.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // The stale .tmp holds 10000 bytes, so "{}" as the result shows it was truncated before reuse.
    // The final mode is 0600 even though the target was 0644.
    write_file(path + ".tmp", std::string(10000, 'j'));
    save_json(path, json::object());
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_FALSE(file_exists(path + ".tmp"));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row applies a fault, then checks four things: the save fails with the expected message, the
// target describes as before, an unrelated victim file is untouched, and after mend a save
// succeeds with no .tmp left behind.
TEST_F(DocumentFilesTest, FailedWritesLeaveTheTargetAndTheNextWriteSucceeds) {
    const std::string victim = home("victim.txt");
    std::vector<test::WriteFault> rows = test::file_system_write_faults(TempHome::path(), victim);
    const std::string x = home("data/x.json");
    const std::string snapshot = home("exports/snapshot");
    // A name without an extension still gets ".tmp" appended, so a directory at snapshot.tmp gives
    // EISDIR.
    rows.push_back({"folder at the temporary name of a name without extension", snapshot,
                    [&] { fs::create_directories(snapshot + ".tmp"); },
                    [&] { fs::remove_all(snapshot + ".tmp"); },
                    "[Errno 21] Is a directory: '" + snapshot + ".tmp'", false});
    // Nobody reads this FIFO: an open that waited for a reader would never return.
    rows.push_back({"FIFO at the temporary name", x, [&] { ::mkfifo((x + ".tmp").c_str(), 0600); },
                    [&] { fs::remove(x + ".tmp"); },
                    "[Errno 6] No such device or address: '" + x + ".tmp'", false});
    // A write that fails part way (here past the file size limit, set in the child that
    // writes) names no file.
    const std::string cut_short = "write cut short";
    // The fault and mend steps do nothing here; the failure comes only from the size limit set in
    // the child.
    rows.push_back({cut_short, x, [] {}, [] {}, "[Errno 27] File too large", false});

    // 500 elements make the text larger than the 1000-byte limit, so the write stops part way.
    json::array big;
    for (int i = 0; i < 500; ++i)
        big.emplace_back("element " + std::to_string(i));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        write_file(victim, "victim");
        save_json(row.target, json::object{{"old", true}});
        row.fault();
        const std::string before = describe(row.target);
        // In a child of its own: a write that blocks (on the FIFO) is bounded, and the
        // file size limit never reaches this process.
        const std::string message = test::output_of([&] {
            if (row.name == cut_short) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit small{1000, 1000};
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            return error_text([&] { save_json(row.target, big); });
        });
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(describe(row.target), before);
        EXPECT_EQ(read_file(victim), "victim");
        row.mend();
        save_json(row.target, big);
        EXPECT_EQ(read_file(row.target), json_text(big));
        EXPECT_FALSE(file_exists(row.target + ".tmp"));
    }
}

// Infinity has no JSON form. The save throws before any file or folder is touched: the old text
// stays, no .tmp appears, and "new" is never created.
TEST_F(DocumentFilesTest, AValueWithoutJsonFormFailsBeforeAnythingIsTouched) {
    const std::string path = home("data/x.json");
    save_json(path, json::array{1});
    const json::value bad = json::object{{"n", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(save_json(path, bad), JsonFormError);
    EXPECT_THROW(save_json(home("new/x.json"), bad), JsonFormError);
    EXPECT_EQ(read_file(path), "[\n  1\n]");
    EXPECT_FALSE(file_exists(path + ".tmp"));
    EXPECT_FALSE(file_exists(home("new")));
}

} // namespace
