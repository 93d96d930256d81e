// Test entry point for widget tests: a widgets application on the offscreen platform.
#include "tests/support/DesktopIsolation.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    olvane::test::isolateFromDesktopSession();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
