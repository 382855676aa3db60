// A stand-in for systemd-logind on a private bus: hands out delay inhibitors as pipe ends and
// sees when their holders close them; a test interface emits PrepareForSleep and reports.
//
//     tandrel_fake_logind ADDRESS [INHIBIT_DELAY_MAX_USEC]

#include "tests/support/dbus/FakeBusProgram.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The state behind both interfaces, which reaches the handlers as `userdata`. They run on the one
// event loop, so it needs no lock. `held` goes up and down with the inhibitors, while `calls` only
// grows.
struct FakeLogind {
    sd_event* event = nullptr;
    std::uint64_t delayUsec = 5'000'000;
    std::uint32_t held = 0;
    std::uint32_t calls = 0;
    std::string what, who, why, mode;
};

// One handed-out inhibitor, on the heap because it must outlive the `inhibit` call;
// `onInhibitorEvent` deletes it at end-of-file.
struct Inhibitor {
    FakeLogind* logind;
    int readEnd;
    sd_event_source* source = nullptr;
};

// The read end sees end-of-file once every copy of the handed-out write end is closed.
int onInhibitorEvent(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    auto* inhibitor = static_cast<Inhibitor*>(userdata);
    char byte = 0;
    // A byte written by the holder is thrown away and the inhibitor stays held; 0 (end-of-file) or
    // an error ends it.
    if (::read(fd, &byte, 1) > 0)
        return 0;
    --inhibitor->logind->held;
    // The source goes before its descriptor is closed, so the loop never watches a closed or
    // reused number.
    sd_event_source_disable_unref(inhibitor->source);
    ::close(inhibitor->readEnd);
    delete inhibitor;
    return 0;
}

// Makes a pipe, watches its read end and replies with the write end. The program's own write end
// is closed whether or not the reply succeeded; left open, it would keep end-of-file from ever
// coming.
int inhibit(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* logind = static_cast<FakeLogind*>(userdata);
    const char *what, *who, *why, *mode;
    int result = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode);
    if (result < 0)
        return result;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -errno;
    auto* inhibitor = new Inhibitor{logind, ends[0]};
    // EPOLLIN is enough: epoll reports a hang-up unasked, so closing the pipe without writing also
    // wakes the handler.
    result = sd_event_add_io(logind->event, &inhibitor->source, ends[0], EPOLLIN, onInhibitorEvent, inhibitor);
    if (result >= 0)
        result = sd_bus_reply_method_return(message, "h", ends[1]); // the reply carries its own copy
    ::close(ends[1]);
    if (result < 0) {
        // Still null when adding the source failed, which this call accepts.
        sd_event_source_disable_unref(inhibitor->source);
        ::close(ends[0]);
        delete inhibitor;
        return result;
    }
    // Counted and recorded only once sd-bus accepted the reply, so a failed call leaves the last
    // record as it was. With two inhibitors handed out and one closed, `held` is 1 and `calls` is
    // 2.
    ++logind->held;
    ++logind->calls;
    logind->what = what;
    logind->who = who;
    logind->why = why;
    logind->mode = mode;
    return result;
}

int getDelay(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "t", static_cast<FakeLogind*>(userdata)->delayUsec);
}

int emitPrepareForSleep(sd_bus_message* message, void*, sd_bus_error*)
{
    int start = 0;
    int result = sd_bus_message_read(message, "b", &start);
    // The signal is sent before the reply, so a caller that gets its reply knows the signal was
    // already emitted.
    if (result >= 0)
        result = sd_bus_emit_signal(sd_bus_message_get_bus(message), kPath, kManager, "PrepareForSleep", "b", start);
    return result < 0 ? result : sd_bus_reply_method_return(message, "");
}

int heldInhibitors(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "u", static_cast<FakeLogind*>(userdata)->held);
}

int lastInhibit(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* logind = static_cast<FakeLogind*>(userdata);
    return sd_bus_reply_method_return(message, "ssssu", logind->what.c_str(), logind->who.c_str(),
                                      logind->why.c_str(), logind->mode.c_str(), logind->calls);
}

const sd_bus_vtable kManagerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("InhibitDelayMaxUSec", "t", getDelay, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTestTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("EmitPrepareForSleep", "b", "", emitPrepareForSleep, 0),
    SD_BUS_METHOD("HeldInhibitors", "", "u", heldInhibitors, 0),
    SD_BUS_METHOD("LastInhibit", "", "ssssu", lastInhibit, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ADDRESS [INHIBIT_DELAY_MAX_USEC]\n", argv[0]);
        return 2;
    }
    FakeLogind logind;
    if (argc > 2)
        logind.delayUsec = std::strtoull(argv[2], nullptr, 10);
    return tandrel::testing::serveOnBus(argv[1], "org.freedesktop.login1", [&](sd_bus* bus, sd_event* event) {
        // The loop exists only inside `serveOnBus`, and `inhibit` needs it to watch the pipes, so
        // it is stored before any call can come in.
        logind.event = event;
        int result = sd_bus_add_object_vtable(bus, nullptr, kPath, kManager, kManagerTable, &logind);
        if (result >= 0)
            result = sd_bus_add_object_vtable(bus, nullptr, kPath, "com.quillmarsh.Tandrel.Test.Logind", kTestTable,
                                              &logind);
        return result;
    });
}
