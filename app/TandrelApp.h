#pragma once

#include <QApplication>

namespace tandrel {

// The program's entry: decides from the command line what the process becomes, then runs the
// tray application. Returns the process's exit status.
struct TandrelMain {
    static int main(int argc, char** argv);
};

// The application object, and the program's one way to quit: SIGTERM, SIGINT and SIGHUP, the popover's
// Quit and the end of the desktop session all end through terminate(). Main thread only.
class TandrelApp final : public QApplication {
public:
    TandrelApp(int& argc, char** argv);

    // Leaves the event loop; on the way out the coordinator writes the settings it still holds,
    // and the entry then releases the delegate and what it owns.
    // The status is what main returns (the self-test's verdict; 0 otherwise).
    static void terminate(int status = 0);
};

} // namespace tandrel
