#include "storage/UnreadableKeeper.h"

#include "support/FsCalls.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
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
// them know no hard links either, and a folder never has one.
TEST(UnreadableKeeper, WithoutRenameFlagsTheFileIsStillKeptAndNothingIsOverwritten) {
    const struct {
        const char* name;
        bool folder;
        int link_errno;
        int rename_errno;
        bool kept;
    } rows[] = {
        {"hard links", false, 0, 0, true},
        {"no hard links", false, EPERM, 0, true},
        {"no way to keep it", false, EPERM, EACCES, false},
        {"a folder", true, 0, 0, true},
        {"a folder, no way to keep it", true, 0, EACCES, false},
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
        // What the document's content stands for: a file's text, or a file in the folder.
        const std::string content = row.folder ? path + "/inside" : path;
        if (row.folder)
            std::filesystem::create_directory(path);
        write_file(content, "damaged");
        UnreadableKeeper keeper;
        std::vector<std::string> lines;
        keeper.on_not_kept = [&](const std::string& line) { lines.push_back(line); };
        keeper.note(path, "could not be read");
        const std::string backup = keeper.pending().at(0).backup;
        write_file(backup, "earlier");

        keeper.keep_before_replace(path);
        EXPECT_TRUE(keeper.pending().empty());
        EXPECT_EQ(read_file(backup), "earlier");
        const std::string kept = row.folder ? backup + "-1/inside" : backup + "-1";
        if (row.kept) {
            EXPECT_FALSE(file_exists(path));
            EXPECT_EQ(read_file(kept), "damaged");
            EXPECT_TRUE(lines.empty());
        } else {
            // Said once, and the file is left for the save to replace.
            EXPECT_EQ(read_file(content), "damaged");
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

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

} // namespace

// A document written 0644 by an earlier version, or a folder the operator made, is not
// left readable by everyone under its new name; what a symbolic link points to is not
// touched.
TEST(UnreadableKeeper, WhatIsKeptAsideIsPrivate) {
    TempHome::wipe();
    const std::string file = TempHome::path() + "/doc.json";
    const std::string folder = TempHome::path() + "/folder.json";
    const std::string link = TempHome::path() + "/link.json";
    const std::string target = TempHome::path() + "/elsewhere";
    write_file(file, "{");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    write_file(target, "not ours");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    std::filesystem::create_symlink(target, link);

    UnreadableKeeper keeper;
    for (const std::string& path : {file, folder, link})
        keeper.note(path, "could not be read");
    const std::vector<UnreadableKeeper::Pending> pending = keeper.pending();
    for (const std::string& path : {file, folder, link})
        keeper.keep_before_replace(path);
    EXPECT_EQ(mode_of(pending[0].backup), 0600u);
    EXPECT_EQ(mode_of(pending[1].backup), 0700u);
    EXPECT_TRUE(std::filesystem::is_symlink(pending[2].backup));
    EXPECT_EQ(mode_of(target), 0644u);
}
