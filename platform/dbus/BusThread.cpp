/*
 * Serves a D-Bus connection and its sd-event loop on one dedicated thread. Other threads append
 * tasks to a locked queue and write to an eventfd; the loop wakes, takes the whole queue and runs
 * it with the bus, or with null when there is no connection. The thread opens the bus and runs the
 * connect callback before it enters the loop. Destruction raises a stop flag through the same
 * wake-up, joins the thread, then closes the eventfd.
 */
#include "platform/dbus/BusThread.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ThreadName.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tandrel {

// The lock covers just the queue and the stop flag. The options, the callback and wakeFd are set
// before the thread starts and stay unchanged while it runs, so both sides read them without
// locking.
struct BusThread::State {
    Options options;
    BusTask onConnected;
    int wakeFd = -1;

    std::mutex lock;
    std::deque<BusTask> tasks; // guarded by lock
    bool stopRequested = false; // guarded by lock

    // Bus thread only.
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
    // Goes false when the connection is lost, while `bus` stays set until run() closes it; tasks
    // are therefore given the bus according to this flag, not the pointer.
    bool connected = false;
    bool stopping = false;

    std::thread thread;
};

namespace {

void logLine(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

std::string busName(const BusThread::Options& options)
{
    std::string name = options.bus == BusThread::Bus::system ? "système" : "de session";
    if (!options.address.empty())
        name += " (" + options.address + ")";
    return name;
}

int openBus(const BusThread::Options& options, sd_bus** bus)
{
    if (options.address.empty())
        return options.bus == BusThread::Bus::system ? sd_bus_open_system(bus) : sd_bus_open_user(bus);
    int result = sd_bus_new(bus);
    if (result < 0)
        return result;
    // A bus opened by explicit address must be declared a bus client before it starts, so that
    // sd-bus performs the Hello handshake. On failure the half-built object is released and `*bus`
    // is null again.
    if ((result = sd_bus_set_address(*bus, options.address.c_str())) < 0
        || (result = sd_bus_set_bus_client(*bus, 1)) < 0 || (result = sd_bus_start(*bus)) < 0) {
        *bus = sd_bus_unref(*bus);
        return result;
    }
    return 0;
}

int onFilter(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* state = static_cast<BusThread::State*>(userdata);
    if (sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected") > 0 && state->connected) {
        state->connected = false;
        if (!state->stopping)
            logLine("Connexion au bus D-Bus " + busName(state->options) + " perdue", true);
    }
    // Zero lets the message go on to the other handlers.
    return 0;
}

void runTasks(BusThread::State& state)
{
    std::deque<BusThread::BusTask> tasks;
    bool stop = false;
    {
        // Swapping under the lock and running outside it lets a task call post() without deadlock;
        // what it posts waits for the next wake-up.
        std::lock_guard guard(state.lock);
        tasks.swap(state.tasks);
        stop = state.stopRequested;
    }
    // Tasks taken in the same batch as a stop request are discarded without running.
    if (stop) {
        state.stopping = true;
        sd_event_exit(state.event, 0);
        return;
    }
    for (auto& task : tasks)
        task(state.connected ? state.bus : nullptr, state.event);
}

int onWake(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    std::uint64_t count = 0;
    // The read resets the counter before the queue is taken, so a post in between triggers another
    // wake-up rather than being missed. Three posts before a wake-up give one read of 3 and one
    // batch of three tasks.
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) { }
    runTasks(*static_cast<BusThread::State*>(userdata));
    return 0;
}

void openConnection(BusThread::State& state)
{
    const int result = openBus(state.options, &state.bus);
    if (result < 0) {
        logLine("Bus D-Bus " + busName(state.options) + " indisponible : " + std::strerror(-result),
                state.options.missingBusIsError);
        return;
    }
    sd_bus_attach_event(state.bus, state.event, SD_EVENT_PRIORITY_NORMAL);
    sd_bus_add_filter(state.bus, nullptr, onFilter, &state);
    state.connected = true;
    if (state.onConnected)
        state.onConnected(state.bus, state.event);
}

void run(BusThread::State& state)
{
    setCurrentThreadName(state.options.label);
    if (sd_event_new(&state.event) < 0) {
        logLine("Boucle D-Bus impossible à créer (" + state.options.label + ")", true);
        return;
    }
    sd_event_source* wake = nullptr;
    sd_event_add_io(state.event, &wake, state.wakeFd, EPOLLIN, onWake, &state);
    // Tasks posted meanwhile stay queued until the loop starts, which keeps onConnected ahead of
    // them. The loop runs even without a bus, so that tasks still get their null.
    openConnection(state);
    sd_event_loop(state.event);

    state.stopping = true;
    if (state.bus) {
        sd_bus_detach_event(state.bus);
        // Closes without flushing: messages still queued for sending are lost.
        state.bus = sd_bus_close_unref(state.bus);
    }
    sd_event_source_unref(wake);
    state.event = sd_event_unref(state.event);
}

struct PendingReply {
    BusThread::ReplyHandler handler;
};

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    static_cast<PendingReply*>(userdata)->handler(reply, sd_bus_message_get_error(reply));
    return 1;
}

} // namespace

BusThread::BusThread(Options options, BusTask onConnected) : state_(std::make_shared<State>())
{
    state_->options = std::move(options);
    state_->onConnected = std::move(onConnected);
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wakeFd < 0) {
        logLine("Bus D-Bus " + busName(state_->options) + " : eventfd impossible : " + std::strerror(errno), true);
        return;
    }
    state_->thread = std::thread([state = state_.get()] { run(*state); });
}

BusThread::~BusThread()
{
    if (!state_->thread.joinable())
        return;
    {
        std::lock_guard guard(state_->lock);
        state_->stopRequested = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(state_->wakeFd, &one, sizeof one);
    }
    state_->thread.join();
    ::close(state_->wakeFd);
}

void BusThread::post(BusTask task)
{
    std::lock_guard guard(state_->lock);
    // Without an eventfd there is no thread to run the task, and after a stop request it would
    // never be reached.
    if (state_->wakeFd < 0 || state_->stopRequested)
        return;
    state_->tasks.push_back(std::move(task));
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->wakeFd, &one, sizeof one);
}

void BusThread::callAsync(sd_bus* bus, sd_bus_message* call, ReplyHandler handler, std::uint64_t timeoutUsec)
{
    auto* pending = new PendingReply{std::move(handler)};
    sd_bus_slot* slot = nullptr;
    // With a null bus, or when sending fails, the handler runs before callAsync returns, and
    // `pending` is deleted here because no slot owns it.
    const int result = bus ? sd_bus_call_async(bus, &slot, call, onReply, pending, timeoutUsec) : -ENOTCONN;
    if (result < 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_error_set_errno(&error, result);
        pending->handler(nullptr, &error);
        sd_bus_error_free(&error);
        delete pending;
        return;
    }
    // The bus owns the slot from here; the handler goes with it, whether or not a reply came.
    sd_bus_slot_set_destroy_callback(slot, [](void* userdata) { delete static_cast<PendingReply*>(userdata); });
    // Without floating, dropping the last reference on the next line would cancel the call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
}

std::string BusThread::describe(const sd_bus_error* error, int result)
{
    if (error && sd_bus_error_is_set(error))
        return std::string(error->name) + (error->message ? std::string(": ") + error->message : std::string());
    // Accepts either sign: -2 and 2 give the same text.
    return std::strerror(result < 0 ? -result : result);
}

} // namespace tandrel
