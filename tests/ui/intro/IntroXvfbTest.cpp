// The introduction's windows on a real X server: Xvfb, started here and stopped by its pid.
#include "calibration/AcousticRoomIntroController.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "ui/intro/CompositorDetector.h"
#include "ui/intro/QtIntroPresentation.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// A private X server on a display number of its own, away from other servers on this machine.
struct Xvfb {
    // A value of -1 means that there is no child to signal or wait for.
    pid_t pid = -1;
    std::string display;

    // Tries up to eight display numbers from 300 to 899, derived from the process id so that
    // parallel runs seldom meet. With pid 1000 the first try is 7000 % 600 + 300 = 700 and the
    // second 7131 % 600 + 300 = 831. Returns true only once a client has connected, and leaves no
    // child behind after a failed try.
    bool start()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            char name[16];
            std::snprintf(name, sizeof name, ":%d", 300 + (getpid() * 7 + attempt * 131) % 600);
            display = name;
            pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the test
                const int devNull = open("/dev/null", O_WRONLY);
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
                // Without -noreset the server would reset when its last client leaves, which the
                // probing connection in acceptsClients() may well be.
                execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
                    static_cast<char*>(nullptr));
                // Reached only if the program could not be run. _exit() skips the exit handlers
                // and buffered output inherited from the test process.
                _exit(127);
            }
            if (acceptsClients())
                return true;
            stop(); // the number was taken, or the server failed: try another
        }
        return false;
    }
    // Waits, with a deadline, until a client can connect.
    bool acceptsClients()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Checked before each probe: if another server owns this display, the probe would
            // connect to that one and pass for success. The child is reaped here, so pid is reset
            // to keep stop() from signalling a number that may be reused.
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1; // exited: its display was in use
                return false;
            }
            xcb_connection_t* probe = xcb_connect(display.c_str(), nullptr);
            const bool ok = !xcb_connection_has_error(probe);
            // xcb_connect() returns an object even when it fails, so it is released in both cases.
            xcb_disconnect(probe);
            if (ok)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits for the child after signalling it, so that no zombie remains. A second call does
    // nothing, as pid is then -1.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// Set by main() before any test runs; FakeCompositor takes the display name from it.
Xvfb* server = nullptr;

// Takes the compositing manager's selection as a compositor would.
class FakeCompositor {
public:
    FakeCompositor()
        : connection_(xcb_connect(server->display.c_str(), nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        // A selection needs a window as its owner. This one takes input only and is never mapped,
        // so it cannot show up in any picture.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
            XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // The 13 is the length of the name, and the 0 before it lets the server create the atom if
        // nobody has used it yet. S0 stands for screen 0, the only one this server has.
        const auto cookie = xcb_intern_atom(connection_, 0, 13, "_NET_WM_CM_S0");
        auto* atom = xcb_intern_atom_reply(connection_, cookie, nullptr);
        xcb_set_selection_owner(connection_, window_, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        // The detector asks over another connection, so the request must have been handled before
        // the constructor returns.
        xcb_aux_sync();
    }
    ~FakeCompositor() { xcb_disconnect(connection_); }

private:
    // A round trip: the reply can arrive only after the server has processed everything sent
    // earlier on this connection.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

TEST(IntroXvfb, CompositorOnlyWhenTheSelectionHasAnOwner)
{
    EXPECT_FALSE(compositorAvailable());
    {
        FakeCompositor compositor;
        EXPECT_TRUE(compositorAvailable());
    }
    // The selection goes with its owner's connection, once the server has seen it close.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (compositorAvailable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(compositorAvailable());
}

// The popover covers x 1500 to 1860 and y 40 to 500 on the 1920 by 1080 screen, so its centre is
// (1680, 270). The pixel positions in the tests below rest on this.
class IntroWindowsTest : public testing::Test {
protected:
    IntroWindowsTest()
    {
        popover.setGeometry(1500, 40, 360, 460);
        popover.setProperty("cornerRadius", 14.0);
        popover.show();
        QApplication::processEvents();
        controller.setPresentation(&presentation);
    }
    ~IntroWindowsTest() override { controller.setPresentation(nullptr); }

    ManualMainLoop loop;
    QWidget popover;
    QWidget otherWindow;
    QtIntroPresentation presentation { &popover };
    AcousticRoomIntroController controller;
};

// The bare server has no compositor and nothing overrides the detection, so the popover's own
// effect runs while the overlay window is left out.
TEST_F(IntroWindowsTest, NoCompositorNoOverlayWindow)
{
    controller.startIntro();
    loop.runPending();
    EXPECT_TRUE(controller.isPopoverShaderActive().get());
    EXPECT_EQ(presentation.overlayWindow(), nullptr);
}

TEST_F(IntroWindowsTest, OverlayWindowFlagsGeometryAndTeardown)
{
    // Stands in for a compositor, and must be set before the start for the overlay to be made.
    presentation.setCompositorOverride(true);
    controller.startIntro();
    loop.runPending();
    QApplication::processEvents();
    auto* overlay = presentation.overlayWindow();
    ASSERT_NE(overlay, nullptr);
    const auto flags = overlay->windowFlags();
    for (auto flag : { Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowTransparentForInput,
             Qt::WindowDoesNotAcceptFocus })
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(overlay->geometry(), popover.screen()->geometry());
    EXPECT_EQ(overlay->geometryCache().center, (IntroPoint { 1680, 270 }));
    EXPECT_DOUBLE_EQ(overlay->geometryCache().cornerRadius, 14);

    ASSERT_TRUE(controller.popoverSnapshotImage().get());
    EXPECT_EQ(controller.popoverSnapshotImage().get()->width, 360);

    // The end: a transparent frame while still mapped, unmapped later, destroyed later still.
    const QPointer<AcousticOverlayWindow> retiring(overlay);
    loop.advance(3230ms);
    EXPECT_EQ(presentation.overlayWindow(), nullptr);
    ASSERT_FALSE(retiring.isNull());
    EXPECT_TRUE(retiring->isRetired());
    EXPECT_TRUE(retiring->isVisible());
    const QImage last = retiring->grab().toImage();
    // The popover's centre, a point 30 pixels left of it in the halo, the middle of the screen and
    // a far corner must all be clear.
    for (const QPoint at : {QPoint(1680, 270), QPoint(1470, 270), QPoint(960, 540), QPoint(20, 1000)})
        EXPECT_EQ(qAlpha(last.pixel(at)), 0) << at.x() << "," << at.y();
    // Unmapping and destruction follow Qt's event loop rather than the manual one, so this waits
    // in real time and gives up after ten seconds.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return retiring.isNull() || !retiring->isVisible(); }));
    EXPECT_FALSE(retiring.isNull()); // unmapped, not yet destroyed
    EXPECT_TRUE(waitFor([&] {
        // No exec() is running here, and processEvents() alone leaves deferred deletions in the
        // queue, so they are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return retiring.isNull();
    }));
}

// The window's frames go straight into the pixels behind its painter: what it shows has the halo
// round the popover and nothing under it.
TEST_F(IntroWindowsTest, OverlayWindowDrawsTheHaloRoundThePopover)
{
    presentation.setCompositorOverride(true);
    controller.startIntro();
    loop.runPending();
    loop.advance(300ms);
    auto* overlay = presentation.overlayWindow();
    ASSERT_NE(overlay, nullptr);
    const QImage frame = overlay->grab().toImage();
    const QPoint popoverCenter(1680, 270);
    // The popover is 360 wide, so 210 left of its centre is 30 beyond its left edge.
    EXPECT_GT(qAlpha(frame.pixel(popoverCenter - QPoint(210, 0))), 50); // 30 points left of it
    EXPECT_EQ(qAlpha(frame.pixel(popoverCenter)), 0);
    EXPECT_EQ(qAlpha(frame.pixel(20, 1000)), 0); // beyond the halo's reach this early
}

TEST_F(IntroWindowsTest, PressesOnThePopoverAreReportedAndPassOn)
{
    controller.startIntro();
    loop.runPending();
    otherWindow.show();
    // The press on another window comes first, while no time is recorded yet; after a press on the
    // popover this check could no longer tell the two apart.
    QMouseEvent elsewhere(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&otherWindow, &elsewhere);
    EXPECT_FALSE(controller.earlyClickResolveStartTime());

    // The right button is used on purpose of showing that any such press counts, not only the left
    // one.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton, {});
    QApplication::sendEvent(&popover, &press);
    EXPECT_TRUE(controller.earlyClickResolveStartTime());
}

} // namespace
} // namespace tandrel

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The server must be accepting clients before QApplication connects to it, and the environment
    // must be set before then too. Overwriting DISPLAY keeps the tests off the desktop of whoever
    // runs them.
    tandrel::Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    tandrel::server = &xvfb;
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: the xcb platform would otherwise open one for its theme and accessibility.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int result = 1;
    {
        // The inner block destroys the application, and with it the connection, before the server
        // is stopped.
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    xvfb.stop();
    return result;
}
