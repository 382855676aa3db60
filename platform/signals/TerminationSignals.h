#pragma once

#include "core/Result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tandrel {

// The one owner of SIGTERM, SIGINT and SIGHUP: their handler only writes the signal's number into a pipe
// (all a handler may safely do); a reader thread posts `onTerminate` with it to the main queue.
// Given `whileStarting`, the program is starting until started(): its main queue may then be busy
// for long with the start itself, so the reader runs `whileStarting` at once on its own thread
// instead, which is expected to end the process.
// One at a time per process; the destructor (main thread) gives the signals back their default
// dispositions and joins the reader. Handlers posted before that still run on the main queue.
class TerminationSignals {
public:
    using Handler = std::function<void(int signalNumber)>;

    static Result<std::unique_ptr<TerminationSignals>> install(Handler onTerminate, Handler whileStarting = nullptr);
    // From now on a signal reaches `onTerminate` on the main queue.
    void started();
    // Ends the process by the signal, as its default disposition would have (from any thread).
    [[noreturn]] static void endByDefault(int signalNumber);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals(int readEnd, int writeEnd, Handler onTerminate, Handler whileStarting);
    void readSignals();

    int readEnd_;
    int writeEnd_;
    Handler onTerminate_;
    Handler whileStarting_;
    std::atomic<bool> started_ {false};
    std::thread reader_;
};

} // namespace tandrel
