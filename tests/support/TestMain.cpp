// Test entry point: a core application object, so event loops, timers and coroutines run.
#include "tests/support/DesktopIsolation.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    olvane::test::isolateFromDesktopSession();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
