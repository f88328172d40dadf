#include "support/Prerequisite.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Before anything resolves the document paths: they are fixed for the process.
    velquor::test::TempHome::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    velquor::test::TempHome::remove();
    return velquor::test::exit_status(rc);
}
