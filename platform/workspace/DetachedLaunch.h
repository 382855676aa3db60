#pragma once

#include "core/Result.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tandrel {

// How a program started by launchDetached() stood when it was reported.
struct DetachedExit {
    enum class Kind { exited, killedBySignal, stillRunning };
    Kind kind = Kind::exited;
    int status = 0; // the exit status, or the number of the signal that ended it

    bool operator==(const DetachedExit&) const = default;
};
using DetachedExitHandler = std::function<void(const DetachedExit&)>;

// The one way the program opens other programs (settings pages, the mail and URL openers).
// Starts argv[0], looked up on PATH, with argv: no shell, so no argument is ever interpreted.
// The child gets /dev/null as standard input, the default signal dispositions and an empty signal
// mask, and a session of its own, so it outlives us and our terminal.
//
// Returns the child's pid, or the error of posix_spawnp (a missing program included); never waits.
// A worker thread reaps the child. With `onExit`, it reports once on the main queue: how the
// child ended, or stillRunning when it still runs `reportAfter` after the start (it is still
// reaped when it ends). Any thread.
Result<pid_t> launchDetached(const std::vector<std::string>& argv, DetachedExitHandler onExit = {},
                             std::chrono::milliseconds reportAfter = std::chrono::seconds(5));

} // namespace tandrel
