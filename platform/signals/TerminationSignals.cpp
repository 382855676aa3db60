#include "platform/signals/TerminationSignals.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadName.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <utility>
#include <unistd.h>

namespace tandrel {

namespace {

// SIGHUP too: a closed terminal or a session manager ends the program, it does not kill it.
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the destructor: no signal has number 0.
constexpr unsigned char kStopReader = 0;

// The write end the handler uses; -1 while nobody handles the signals.
std::atomic<int> signalPipe {-1};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> installed {false};

extern "C" void writeSignalToPipe(int signalNumber)
{
    int savedErrno = errno;
    auto byte = static_cast<unsigned char>(signalNumber);
    int fd = signalPipe.load();
    if (fd >= 0)
        (void)!::write(fd, &byte, 1); // a full pipe already holds a pending termination
    errno = savedErrno;
}

// Made once and never closed: a handler on another thread may have read the descriptor just
// before it was withdrawn, and must not write into a reused descriptor or a pipe without reader.
Result<std::pair<int, int>> processPipe()
{
    static int ends[2] = {-1, -1};
    static int error = [] {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return errno;
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        return 0;
    }();
    if (error != 0)
        return Error {"TerminationSignals", error, std::string("pipe2: ") + std::strerror(error)};
    return std::pair {ends[0], ends[1]};
}

} // namespace

Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install(Handler onTerminate, Handler whileStarting)
{
    auto ends = processPipe();
    if (!ends)
        return ends.error();
    if (installed.exchange(true))
        return Error {"TerminationSignals", EBUSY, "the termination signals are already handled"};
    std::unique_ptr<TerminationSignals> signals(
        new TerminationSignals(ends->first, ends->second, std::move(onTerminate), std::move(whileStarting)));
    signalPipe.store(ends->second);
    struct sigaction action {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kHandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    return signals;
}

TerminationSignals::TerminationSignals(int readEnd, int writeEnd, Handler onTerminate, Handler whileStarting)
    : readEnd_(readEnd)
    , writeEnd_(writeEnd)
    , onTerminate_(std::move(onTerminate))
    , whileStarting_(std::move(whileStarting))
    , started_(!whileStarting_)
    , reader_([this] { readSignals(); })
{
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kHandledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    signalPipe.store(-1);
    // The reader drains the pipe, so the stop byte finds room unless a flood of signals filled
    // it; then retry until the reader has made some.
    while (::write(writeEnd_, &kStopReader, 1) < 0)
        std::this_thread::yield();
    reader_.join();
    installed.store(false);
}

void TerminationSignals::readSignals()
{
    setCurrentThreadName("com.quillmarsh.Tandrel.Signals");
    for (;;) {
        unsigned char byte = 0;
        auto got = ::read(readEnd_, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == kStopReader)
            return;
        if (!started_.load()) {
            whileStarting_(byte);
            continue;
        }
        mainQueue().async([handler = onTerminate_, signalNumber = static_cast<int>(byte)] { handler(signalNumber); });
    }
}

void TerminationSignals::started() { started_.store(true); }

void TerminationSignals::endByDefault(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    std::_Exit(128 + signalNumber); // not reached: the default disposition ends the process
}

} // namespace tandrel
