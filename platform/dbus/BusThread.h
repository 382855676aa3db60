#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace tandrel {

// One D-Bus connection served by a thread of its own, so that no bus exchange ever waits on the
// main thread. sd-bus objects are not thread-safe: the connection is opened, used and closed on
// that thread only, and other threads reach it by posting tasks.
//
// The connection is opened on the thread; a bus that cannot be opened, or that goes away later,
// is one log line, and from then on tasks run with a null bus (they then do nothing, or complete
// their callers with an error). Replies and signals are dispatched by an sd-event loop on the
// thread.
//
// post(): any thread. The destructor stops and joins the thread (pending calls are dropped
// without their replies); it must not run on the bus thread.
class BusThread {
public:
    enum class Bus { system, session };
    struct Options {
        Bus bus = Bus::session;
        // Empty: the bus's standard address ($DBUS_SYSTEM_BUS_ADDRESS or the system socket;
        // $DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus).
        std::string address;
        std::string label; // "com.quillmarsh.Tandrel.<purpose>"
        // Whether a bus that cannot be opened is logged as an error, or as a plain line for a
        // client whose service the machine may well lack.
        bool missingBusIsError = true;
    };
    // Runs on the bus thread; `bus` is null when there is no connection.
    using BusTask = std::function<void(sd_bus* bus, sd_event* event)>;
    // Runs on the bus thread with the reply, or with an error (then `reply` may be null).
    using ReplyHandler = std::function<void(sd_bus_message* reply, const sd_bus_error* error)>;

    // `onConnected` runs first on the thread once the connection is up (matches, first calls).
    BusThread(Options options, BusTask onConnected);
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    void post(BusTask task);

    // Bus thread only: sends `call`; `handler` runs once with its reply or its error (at once
    // when it cannot be sent). A call still pending when the thread stops never completes.
    static void callAsync(sd_bus* bus, sd_bus_message* call, ReplyHandler handler, std::uint64_t timeoutUsec = 0);
    // "org.freedesktop.DBus.Error.ServiceUnknown: The name ... was not provided ..." or the errno text.
    static std::string describe(const sd_bus_error* error, int result = 0);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tandrel
