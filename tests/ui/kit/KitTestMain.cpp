// The kit's tests run in one QApplication on the offscreen platform at 96 dpi, so that renders
// do not depend on a display or its scale, and with motion off.
#include "ui/kit/Motion.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_FONT_DPI", "96", 0);
    QApplication application(argc, argv);
    // Changes land at once unless a test switches motion on.
    tandrel::Motion::setEnabledForTesting(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
