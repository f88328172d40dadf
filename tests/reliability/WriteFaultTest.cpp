/*
 * Checks that save_json and append_json_array, when a write fails, report the system error as
 * "[Errno N] ..." text, leave the target as it was and leave no .tmp file. It also checks that a
 * later write builds only on what last succeeded. The first test runs fault rows on a freshly
 * wiped TempHome each. The second fills a private tmpfs in a forked child and compares its report
 * lines with one exact text.
 */
#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "support/ChildProcess.h"
#include "support/Prerequisite.h"
#include "support/PrivateTmpfs.h"
#include "support/TempHome.h"
#include "support/WriteFaults.h"
#include "system/OsError.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velquor::test {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Paths sit under the temporary home, which TempHome::wipe empties before each row.
std::string home(const std::string& rel) {
    return TempHome::path() + "/" + rel;
}

json::value item(int n) {
    return json::object{{"n", n}, {"peer", "10.0.0." + std::to_string(n)}};
}

json::array items(std::initializer_list<int> ns) {
    json::array a;
    for (int n : ns)
        a.push_back(item(n));
    return a;
}

// The append cache knows the document it last wrote; a failed append must neither show
// in the file nor in what the next append builds on.
TEST(WriteFaultTest, AppendFaultsRaiseTheSystemErrorAndSpareTheTarget) {
    const std::string victim = home("victim.txt");
    std::vector<WriteFault> rows = file_system_write_faults(TempHome::path(), victim);
    const std::string path = home("data/x.json");
    // The expected error is errno 40 naming the .tmp path, so the append fails at the link instead
    // of writing through it to the missing file. The false flag marks that the target still holds
    // items 1 and 2.
    rows.push_back({"dangling link planted at the temporary name", path,
                    [&] { fs::create_symlink(home("nowhere"), path + ".tmp"); },
                    [&] { fs::remove(path + ".tmp"); },
                    "[Errno 40] Too many levels of symbolic links: '" + path + ".tmp'", false});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        // The victim must still read "victim" after the failed append, showing that no write
        // landed outside the target.
        write_file(victim, "victim");
        append_json_array(row.target, item(1));
        append_json_array(row.target, item(2));
        row.fault();
        const std::string before = describe(row.target);
        EXPECT_EQ(error_text([&] { append_json_array(row.target, item(3)); }), row.message);
        EXPECT_EQ(describe(row.target), before);
        EXPECT_EQ(read_file(victim), "victim");
        row.mend();
        // After the mend, item 4 must follow 1 and 2 directly, so the failed item 3 left no trace
        // in the append cache either. Rows whose fault removed the target expect [4] alone.
        append_json_array(row.target, item(4));
        EXPECT_EQ(read_file(row.target),
                  json_text(row.target_gone ? items({4}) : items({1, 2, 4})));
        EXPECT_FALSE(file_exists(row.target + ".tmp"));
    }
}

// Runs in a forked child, in a mount namespace of its own, so that the small file
// system it mounts is seen by nobody else and goes with the child. Gives one line per
// observation, or "missing: why" when no such file system can be had.
std::string observe_full_disk(const std::string& mount_dir) {
    // At 256k the file system is small enough for fill_up to exhaust. A failed mount returns a
    // "missing:" line that the test turns into a skip or a failure.
    if (std::string why = mount_private_tmpfs(mount_dir, "256k"); !why.empty())
        return "missing: a small tmpfs: " + why;

    json::array big;
    for (int i = 0; i < 500; ++i)
        big.emplace_back("element " + std::to_string(i));
    const std::string doc = mount_dir + "/data/doc.json";
    const std::string log = mount_dir + "/logs/events.json";
    const struct {
        const char* name;
        std::string target;
        std::function<void()> prime;
        std::function<void()> write;
        std::string expected;
    } rows[] = {
        {"save_json", doc,
         [&] {
             save_json(doc, json::object{{"old", true}});
         },
         [&] { save_json(doc, big); }, json_text(big)},
        {"append_json_array", log,
         [&] {
             append_json_array(log, item(1));
             append_json_array(log, item(2));
         },
         [&] { append_json_array(log, item(3)); }, json_text(items({1, 2, 3}))},
    };
    std::string seen;
    const std::string filler = mount_dir + "/filler";
    for (const auto& row : rows) {
        const std::string name = row.name;
        row.prime();
        // The filler is made after prime, so the target exists with its primed text while the disk
        // is full.
        if (!fill_up(filler))
            return "failed: could not fill the small file system";
        const std::string before = describe(row.target);
        seen += name + ": " + error_text(row.write) + "\n";
        const std::string after = describe(row.target);
        seen += name + ": target " + (after == before ? "unchanged" : "became " + after) + "\n";
        // Freeing the filler gives the space back and the same write runs again. For
        // append_json_array the expected [1, 2, 3] holds item 3 once, so the failed try added
        // nothing the retry builds on.
        fs::remove(filler);
        const std::string failure = error_text(row.write);
        const std::string now = describe(row.target);
        // The report says "failed:" with the error, "complete" when the target equals the expected
        // text, or otherwise the target as described.
        seen += name + ": next write " +
                (failure != "no error"            ? "failed: " + failure
                 : now == "file: " + row.expected ? "complete"
                                                  : "gave " + now) +
                "\n";
        seen += name + ": temporary file " + (file_exists(row.target + ".tmp") ? "left" : "gone") +
                "\n";
    }
    return seen;
}

TEST(WriteFaultTest, AFullFileSystemFailsTheWriteAndSparesTheTarget) {
    TempHome::wipe();
    const std::string seen = output_of([] { return observe_full_disk(home("full")); });
    if (seen.rfind("missing: ", 0) == 0) {
        // The 9 characters cut off are "missing: ". When prerequisite_missing returns true for the
        // reason, the test fails instead of being skipped.
        if (prerequisite_missing(seen.substr(9)))
            FAIL() << seen;
        GTEST_SKIP() << seen;
    }
    // A failed write names no file.
    const std::string enospc = "[Errno 28] No space left on device";
    EXPECT_EQ(seen, "save_json: " + enospc +
                        "\n"
                        "save_json: target unchanged\n"
                        "save_json: next write complete\n"
                        "save_json: temporary file gone\n"
                        "append_json_array: " +
                        enospc +
                        "\n"
                        "append_json_array: target unchanged\n"
                        "append_json_array: next write complete\n"
                        "append_json_array: temporary file gone\n");
}

} // namespace
} // namespace velquor::test
