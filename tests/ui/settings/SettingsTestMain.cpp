// The settings window's tests run in one QApplication on the offscreen platform at 96 dpi, with
// motion off, so that renders and sizes do not depend on a display.
#include "ui/kit/Motion.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_FONT_DPI", "96", 0);
    QApplication application(argc, argv);
    tandrel::Motion::setEnabledForTesting(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
