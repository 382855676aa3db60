#pragma once

#include "core/Result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
namespace tandrel {

class PulseMainloopThread;
class SerialQueue;

// One connection to the sound server: a context driven by a PulseMainloopThread. libpulse runs
// every callback on the mainloop's thread with the mainloop lock held.
//
// While a capture reads from the server and no output stream plays, the mainloop reads the
// server's audio a batch window at a time (PulseMainloopThread::kReadBatchWindow) instead of
// waking for every piece; an output stream's write requests need an answer within their 10 ms.
//
// Threads: connect, lock and the await helpers from any thread except the mainloop thread (a
// wait there would never wake); the callbacks run on the mainloop thread. The mainloop lock is
// recursive and comes before every lock of the backend.
class PulseConnection {
public:
    // Connects to the server that PULSE_SERVER (or the user's session) names. A missing or
    // refusing server is an error that names the cause, never a crash or a hang. `threadName`: its
    // mainloop thread's.
    static Result<std::unique_ptr<PulseConnection>> connect(
        const std::string& clientName, const std::string& threadName = "PulseMainloop");
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }
    // The mainloop's event interface (timers on the mainloop thread).
    pa_mainloop_api* api() const;
    // Called on the mainloop thread when the connection fails or ends after it was made.
    void setOnFailure(std::function<void()> onFailure);
    // Holding the lock, on another thread: a failed connection connects again on the same
    // mainloop (its thread, timers and queues stay); the streams of the old one stay ended. An
    // error names the cause.
    Status reconnect();
    bool isMainloopThread() const;
    // The longest its thread was away from its polls so far (PulseMainloopThread::longestAbsence).
    std::chrono::microseconds longestAbsence() const;
    // A serial queue whose tasks run on the mainloop thread between its reads, outside the lock
    // (PulseMainloopThread::makeQueue). Any thread.
    std::shared_ptr<SerialQueue> makeQueue(std::string label) const;
    // The server's text for the context's last error.
    std::string lastError() const;

    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseMainloopThread& mainloop_;
    };

    // Holding the lock: waits until the operation has finished (or the connection failed) and
    // releases it. The operation's callback must call signal().
    void await(pa_operation* operation) const;
    // Holding the lock: starts an operation that reports success and waits for its answer.
    bool awaitSuccess(const std::function<pa_operation*(void (*)(pa_context*, int, void*), void*)>& start) const;
    void signal() const;
    // Holding the lock: waits for the next signal().
    void wait() const;

    // Holding the lock. Each begin is matched by one end.
    void beginBatchedReads() const;
    // The mainloop thread carries audio from now on: it asks for real-time scheduling (once).
    void raiseForAudio() const;
    void endBatchedReads() const;
    void beginPromptService() const;
    void endPromptService() const;

private:
    explicit PulseConnection(std::string clientName);
    static void stateChanged(pa_context* context, void* userdata);
    // Holding the lock: a new context, connected and ready.
    Status open();
    void close();

    void updateBatching() const;

    const std::string clientName_;
    std::unique_ptr<PulseMainloopThread> mainloop_;
    pa_context* context_ = nullptr;
    mutable int batchedReaders_ = 0; // mainloop lock
    mutable int promptStreams_ = 0; // mainloop lock
    std::function<void()> onFailure_; // mainloop lock
    bool wasReady_ = false; // mainloop lock
};

} // namespace tandrel
