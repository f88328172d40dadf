#include "storage/InstanceLock.h"

#include "support/TempHome.h"
#include "system/OsError.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velquor;

TEST(InstanceLock, ASecondHolderIsRefusedUntilTheFirstEnds) {
    const std::string dir = test::make_temp_dir();
    {
        InstanceLock first(dir);
        ASSERT_TRUE(first.try_lock());
        // flock belongs to the open file description: a second one conflicts, as a
        // second copy of the program would.
        InstanceLock second(dir);
        EXPECT_FALSE(second.try_lock());
    }
    InstanceLock third(dir);
    EXPECT_TRUE(third.try_lock());
    // Locking created nothing in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    test::remove_tree(dir);
}

TEST(InstanceLock, AMissingFolderIsAnOsError) {
    InstanceLock lock("/nonexistent-velquor-dir");
    try {
        lock.try_lock();
        FAIL() << "no error";
    } catch (const OsError& e) {
        EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: '/nonexistent-velquor-dir'");
    }
}
