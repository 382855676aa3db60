/*
 * Sends synthetic key clicks to a focused text field and checks both ends: what the monitor's
 * handler is told, and what still reaches the field and its F5 shortcut. The tests cover a monitor
 * that is installed, one that is removed, and one removed by its own handler. They share the
 * fixture's window, which must be active before any key is sent.
 */
#include "ui/input/ApplicationKeyMonitor.h"

#include "platform/input/KeyModifiers.h"

#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel {
namespace {

struct Reported {
    std::uint16_t keyCode;
    std::uint32_t carbonModifiers;
    bool operator==(const Reported&) const = default;
};

// A focused text field with a window shortcut on F5: what it receives is what the monitor let
// through.
class ApplicationKeyMonitorTest : public ::testing::Test {
protected:
    // A window shortcut fires only in the active window, so without this wait a count of zero
    // would prove nothing.
    void SetUp() override
    {
        field.show();
        field.activateWindow();
        field.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
        QObject::connect(&shortcut, &QShortcut::activated, [this] { ++shortcutsFired; });
    }

    ApplicationKeyMonitor monitor;
    QLineEdit field;
    // Declared after its parent field, so it is destroyed first and the field does not delete it
    // again.
    QShortcut shortcut{QKeySequence(Qt::Key_F5), &field};
    int shortcutsFired = 0;
    std::vector<Reported> reported;
};

TEST_F(ApplicationKeyMonitorTest, ReportsKeyCodesAndCarbonModifiersAndSwallowsEverything)
{
    monitor.install([this](std::uint16_t keyCode, std::uint32_t modifiers) { reported.push_back({keyCode, modifiers}); });
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Empty for a modifier key pressed alone, which must not be reported.
        std::optional<Reported> expected;
    } cases[] = {
        {Qt::Key_F5, Qt::NoModifier, Reported{96, 0}},
        {Qt::Key_F5, Qt::ShiftModifier, Reported{96, kCarbonShift}},
        {Qt::Key_1, Qt::KeypadModifier, Reported{83, 0}},
        {Qt::Key_1, Qt::NoModifier, Reported{18, 0}},
        {Qt::Key_Escape, Qt::NoModifier, Reported{53, 0}},
        {Qt::Key_M, Qt::MetaModifier, Reported{46, kCarbonCommand}},
        {Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, Reported{49, kCarbonControl | kCarbonOption}},
        {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Meta, Qt::MetaModifier, std::nullopt},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the comparison also shows that a click, a press and a release, is
        // reported only once.
        reported.clear();
        QTest::keyClick(&field, c.key, c.modifiers);
        if (c.expected)
            EXPECT_EQ(reported, std::vector<Reported>{*c.expected}) << c.key;
        else
            EXPECT_TRUE(reported.empty()) << c.key;
    }
    // Keys that went unreported would show here too if they typed anything, and the plain F5 case
    // would have fired the shortcut.
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(shortcutsFired, 0);
}

TEST_F(ApplicationKeyMonitorTest, RemovedItSwallowsNothing)
{
    monitor.install([this](std::uint16_t keyCode, std::uint32_t modifiers) { reported.push_back({keyCode, modifiers}); });
    monitor.remove();
    EXPECT_FALSE(monitor.isInstalled());
    QTest::keyClick(&field, Qt::Key_A);
    QTest::keyClick(&field, Qt::Key_F5);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(field.text(), "a");
    EXPECT_EQ(shortcutsFired, 1);
}

TEST_F(ApplicationKeyMonitorTest, HandlerMayEndTheRecording)
{
    monitor.install([this](std::uint16_t keyCode, std::uint32_t modifiers) {
        reported.push_back({keyCode, modifiers});
        // Removal happens while the monitor is still delivering Escape: that key is reported as 53
        // and kept from the field, and the following B is typed.
        monitor.remove();
    });
    QTest::keyClick(&field, Qt::Key_Escape);
    QTest::keyClick(&field, Qt::Key_B);
    EXPECT_EQ(reported, (std::vector<Reported>{{53, 0}}));
    EXPECT_EQ(field.text(), "b");
}

} // namespace
} // namespace tandrel

int main(int argc, char** argv)
{
    // The final 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Must exist before the tests run, since the fixture holds widgets.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
