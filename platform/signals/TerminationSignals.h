#pragma once

#include "core/Result.h"

#include <functional>
#include <memory>
#include <thread>

namespace tandrel {

// The one owner of SIGTERM, SIGINT and SIGHUP: their handler only writes the signal's number into a pipe
// (all a handler may safely do); a reader thread posts `onTerminate` with it to the main queue.
// One at a time per process; the destructor (main thread) gives the signals back their default
// dispositions and joins the reader. Handlers posted before that still run on the main queue.
class TerminationSignals {
public:
    using Handler = std::function<void(int signalNumber)>;

    static Result<std::unique_ptr<TerminationSignals>> install(Handler onTerminate);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals(int readEnd, int writeEnd, Handler onTerminate);
    void readSignals();

    int readEnd_;
    int writeEnd_;
    Handler onTerminate_;
    std::thread reader_;
};

} // namespace tandrel
