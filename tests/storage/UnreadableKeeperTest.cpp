#include "storage/UnreadableKeeper.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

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
