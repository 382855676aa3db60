// The desktop backends' tests run in one QApplication on the xcb platform of a private Xvfb
// server; without one, every test skips and names the reason.
#include "tests/ui/desktop/DesktopTestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tandrel::testing {
std::string desktopDisplay;
std::string desktopSkipReason;
} // namespace tandrel::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    auto server = std::make_unique<tandrel::testing::XvfbServer>();
    tandrel::testing::desktopSkipReason = server->skipReason();
    if (!tandrel::testing::desktopSkipReason.empty())
        return RUN_ALL_TESTS();
    tandrel::testing::desktopDisplay = server->display();
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: the xcb platform would otherwise open one for its theme and accessibility.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int result = 1;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
