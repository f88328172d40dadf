#include "storage/UnreadableKeeper.h"

#include "support/FsCalls.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace velquor;
using namespace velquor::test;

TEST(UnreadableKeeper, MovesTheOldFileAsideOnceAndNeverOverAnEarlierBackup) {
    TempHome::wipe();
    const std::string path = TempHome::path() + "/doc.json";
    UnreadableKeeper keeper;
    keeper.keep_before_replace(path); // nothing pending: nothing happens

    write_file(path, "first");
    keeper.note(path, "could not be read");
    const std::string backup = keeper.pending().at(0).backup;
    EXPECT_EQ(backup.rfind(path + ".unreadable-", 0), 0u);
    EXPECT_EQ(backup.size(), path.size() + std::string(".unreadable-YYYYmmddTHHMMSS").size());
    // An earlier backup of the same name stays as it was.
    write_file(backup, "earlier");
    keeper.keep_before_replace(path);
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(read_file(backup), "earlier");
    EXPECT_EQ(read_file(backup + "-1"), "first");
    EXPECT_TRUE(keeper.pending().empty());

    // Done once: a later file at the path is not moved.
    write_file(path, "new");
    keeper.keep_before_replace(path);
    EXPECT_EQ(read_file(path), "new");
}

TEST(UnreadableKeeper, AFileGoneMeanwhileNeedsNothing) {
    TempHome::wipe();
    const std::string path = TempHome::path() + "/gone.json";
    UnreadableKeeper keeper;
    keeper.note(path, "could not be read");
    keeper.keep_before_replace(path);
    EXPECT_TRUE(keeper.pending().empty());
}

namespace {

// What the file system answers, as a test sets it: 0 makes the real call.
int g_link_errno = 0;
int g_rename_errno = 0;

} // namespace

// NFS clients and many FUSE file systems reject RENAME_NOREPLACE with EINVAL; some of
// them know no hard links either.
TEST(UnreadableKeeper, WithoutRenameFlagsTheFileIsStillKeptAndNothingIsOverwritten) {
    const struct {
        const char* name;
        int link_errno;
        int rename_errno;
        bool kept;
    } rows[] = {
        {"hard links", 0, 0, true},
        {"no hard links", EPERM, 0, true},
        {"no way to keep it", EPERM, EACCES, false},
    };
    test::FsCallsOverride fs;
    fs.calls().rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    fs.calls().link = [](const char* from, const char* to) {
        if (g_link_errno == 0)
            return real_fs_calls().link(from, to);
        errno = g_link_errno;
        return -1;
    };
    fs.calls().rename = [](const char* from, const char* to) {
        if (g_rename_errno == 0)
            return real_fs_calls().rename(from, to);
        errno = g_rename_errno;
        return -1;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempHome::wipe();
        g_link_errno = row.link_errno;
        g_rename_errno = row.rename_errno;
        const std::string path = TempHome::path() + "/doc.json";
        write_file(path, "damaged");
        UnreadableKeeper keeper;
        std::vector<std::string> lines;
        keeper.on_not_kept = [&](const std::string& line) { lines.push_back(line); };
        keeper.note(path, "could not be read");
        const std::string backup = keeper.pending().at(0).backup;
        write_file(backup, "earlier");

        keeper.keep_before_replace(path);
        EXPECT_TRUE(keeper.pending().empty());
        EXPECT_EQ(read_file(backup), "earlier");
        if (row.kept) {
            EXPECT_FALSE(file_exists(path));
            EXPECT_EQ(read_file(backup + "-1"), "damaged");
            EXPECT_TRUE(lines.empty());
        } else {
            // Said once, and the file is left for the save to replace.
            EXPECT_EQ(read_file(path), "damaged");
            EXPECT_FALSE(file_exists(backup + "-1"));
            EXPECT_EQ(lines,
                      std::vector<std::string>{
                          path + ": no copy could be kept ([Errno 13] Permission denied: '" + path +
                          "' -> '" + backup + "-1'); the file is replaced all the same"});
            keeper.keep_before_replace(path);
            EXPECT_EQ(lines.size(), 1u);
        }
    }
    g_link_errno = g_rename_errno = 0;
}
