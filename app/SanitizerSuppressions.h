#pragma once

// Included by the program's main file only.
#if defined(__SANITIZE_ADDRESS__)
// Qt's D-Bus module keeps its connection manager's objects until after the leak check runs at
// exit (the tray icon's bus). Leaks of our own code are still reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6DBus\n";
}
#endif
