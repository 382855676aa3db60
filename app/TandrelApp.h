#pragma once

#include <QApplication>

#include <functional>

namespace tandrel {

// The program's entry: decides from the command line what the process becomes, then runs the
// tray application. Returns the process's exit status.
struct TandrelMain {
    static int main(int argc, char** argv);
};

// The application object, and the program's one way to quit: SIGTERM and SIGINT, the popover's
// Quit and the end of the desktop session all end through terminate(). Main thread only.
class TandrelApp final : public QApplication {
public:
    TandrelApp(int& argc, char** argv);

    // Runs the termination work (settings that wait for a delayed write are written now), then
    // leaves the event loop. A second call does nothing more.
    static void terminate();
    void setWillTerminate(std::function<void()> willTerminate) { willTerminate_ = std::move(willTerminate); }

private:
    std::function<void()> willTerminate_;
    bool terminating_ = false;
};

} // namespace tandrel
