/*
 * Holds one libpulse context on a mainloop thread and turns its asynchronous answers into blocking
 * calls. connect() starts the thread, takes the lock and calls open(), which sleeps until
 * stateChanged() signals that the context is ready or has failed; reconnect() runs the same open()
 * on the same thread. await() and awaitSuccess() sleep on that same signal, so a wake-up may be
 * meant for another waiter, and the wait loops here recheck their condition. Two counters under
 * the lock decide whether the mainloop may batch its reads.
 */
#include "platform/audio/PulseConnection.h"

#include "platform/audio/PulseMainloopThread.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace tandrel {

namespace {

constexpr const char* kPulseErrorDomain = "PulseAudio";

} // namespace

void PulseConnection::stateChanged(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseConnection*>(userdata);
    self->signal(); // connect() and every await() watch the state
    const pa_context_state_t state = pa_context_get_state(context);
    // wasReady_ limits the report to a connection that had been made: while open() still waits, a
    // failure goes back as its return value instead. The exchange clears the flag, so a second bad
    // state (failed, then terminated) does not call onFailure_ again.
    if (state == PA_CONTEXT_READY)
        self->wasReady_ = true;
    else if (!PA_CONTEXT_IS_GOOD(state) && std::exchange(self->wasReady_, false) && self->onFailure_)
        self->onFailure_();
}

void PulseConnection::setOnFailure(std::function<void()> onFailure)
{
    Lock lock(*this);
    onFailure_ = std::move(onFailure);
}

PulseConnection::PulseConnection(std::string clientName)
    : clientName_(std::move(clientName))
{
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(
    const std::string& clientName, const std::string& threadName)
{
    std::unique_ptr<PulseConnection> connection(new PulseConnection(clientName));
    connection->mainloop_ = PulseMainloopThread::create(threadName);
    if (!connection->mainloop_)
        return Error { kPulseErrorDomain, -1, "Cannot create the PulseAudio main loop." };
    if (!connection->mainloop_->start())
        return Error { kPulseErrorDomain, -1, "Cannot start the PulseAudio main loop." };
    // Declared after `connection`, so an error return unlocks before the connection is destroyed.
    // Its destructor joins the mainloop thread, which needs this lock to leave its poll; the other
    // order would deadlock.
    Lock lock(*connection);
    if (auto opened = connection->open(); !opened)
        return opened.error();
    return connection;
}

Status PulseConnection::reconnect()
{
    return open();
}

// Holding the lock (a new connection's, or a failed one's).
Status PulseConnection::open()
{
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, clientName_.c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.quillmarsh.Tandrel");
    pa_context* context = pa_context_new_with_proplist(mainloop_->api(), clientName_.c_str(), properties);
    pa_proplist_free(properties);
    if (!context)
        return Error { kPulseErrorDomain, -1, "Cannot create a PulseAudio context." };
    // The old context goes only now: the callers' context() is never null once connected.
    close();
    context_ = context;
    pa_context_set_state_callback(context_, stateChanged, this);

    // No autospawn: a missing server is reported, not started behind the user's back.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error { kPulseErrorDomain, pa_context_errno(context_),
            "Cannot connect to the PulseAudio server: " + lastError() + "." };
    // The lock is given up only while wait() sleeps, so no state change slips in between the check
    // and the wait. A failed context stays in context_, where lastError() can still read it, until
    // a later close().
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return {};
        if (!PA_CONTEXT_IS_GOOD(state))
            return Error { kPulseErrorDomain, pa_context_errno(context_),
                "Cannot connect to the PulseAudio server: " + lastError() + "." };
        wait();
    }
}

void PulseConnection::close()
{
    if (!context_)
        return;
    // Detached first: disconnecting ends the context, and stateChanged() would report that wanted
    // end through onFailure_.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    wasReady_ = false;
}

PulseConnection::~PulseConnection()
{
    // The thread is joined first, so the loop no longer touches the context while close() runs
    // without the lock. mainloop_ is null if its creation failed in connect().
    if (mainloop_)
        mainloop_->stop();
    close();
}

pa_mainloop_api* PulseConnection::api() const
{
    return mainloop_->api();
}

bool PulseConnection::isMainloopThread() const
{
    return mainloop_->isMainloopThread();
}

std::chrono::microseconds PulseConnection::longestAbsence() const
{
    return mainloop_->longestAbsence();
}

std::string PulseConnection::lastError() const
{
    return pa_strerror(pa_context_errno(context_));
}

PulseConnection::Lock::Lock(const PulseConnection& connection)
    : mainloop_(*connection.mainloop_)
{
    mainloop_.lock();
}

PulseConnection::Lock::~Lock()
{
    mainloop_.unlock();
}

void PulseConnection::await(pa_operation* operation) const
{
    if (!operation)
        return;
    // A failed context cancels its operations, and its state callback signals.
    while (
        pa_operation_get_state(operation) == PA_OPERATION_RUNNING && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        wait();
    pa_operation_unref(operation);
}

bool PulseConnection::awaitSuccess(
    const std::function<pa_operation*(void (*)(pa_context*, int, void*), void*)>& start) const
{
    // Lives in this stack frame, which await() holds until the callback has run or the connection
    // failed. success starts at 0, so an operation cancelled without an answer counts as a
    // failure.
    struct Answer {
        const PulseConnection* connection;
        int success = 0;
    } answer { this };
    auto done = [](pa_context*, int success, void* userdata) {
        auto* a = static_cast<Answer*>(userdata);
        a->success = success;
        a->connection->signal();
    };
    pa_operation* operation = start(done, &answer);
    if (!operation)
        return false;
    await(operation);
    return answer.success != 0;
}

void PulseConnection::signal() const
{
    mainloop_->signal();
}

void PulseConnection::wait() const
{
    mainloop_->wait();
}

void PulseConnection::beginBatchedReads() const
{
    ++batchedReaders_;
    updateBatching();
}

std::shared_ptr<SerialQueue> PulseConnection::makeQueue(std::string label) const
{
    return mainloop_->makeQueue(std::move(label));
}

void PulseConnection::raiseForAudio() const
{
    mainloop_->raiseForAudio();
}

void PulseConnection::endBatchedReads() const
{
    --batchedReaders_;
    updateBatching();
}

void PulseConnection::beginPromptService() const
{
    ++promptStreams_;
    updateBatching();
}

void PulseConnection::endPromptService() const
{
    --promptStreams_;
    updateBatching();
}

void PulseConnection::updateBatching() const
{
    // One capture and no output gives 1 and 0: batching on. An output stream that begins makes it
    // 1 and 1: off, until its end brings the second count back to 0.
    mainloop_->setReadBatching(batchedReaders_ > 0 && promptStreams_ == 0);
}

} // namespace tandrel
