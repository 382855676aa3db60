/*
 * Runs one sd-bus service on one sd-event loop, on the calling thread, from connecting to the
 * signal that ends it. Each later step runs only while `result` is not negative, so the first
 * failure skips to the message and the cleanup.
 */
#pragma once

#include <csignal>
#include <cstdio>
#include <cstring>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace tandrel::testing {

// The frame of the fake services' programs: connects to the bus at `address`, lets `setUp`
// register objects, takes `name`, and serves until SIGTERM. Returns the exit status.
template <class SetUp>
int serveOnBus(const char* address, const char* name, SetUp setUp)
{
    // sd-event takes signals through a signalfd, so both must be blocked before they are added;
    // unblocked, they would kill the process.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigaddset(&terminate, SIGINT);
    sigprocmask(SIG_BLOCK, &terminate, nullptr);

    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    int result = sd_event_new(&event);
    if (result >= 0)
        result = sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr);
    if (result >= 0)
        result = sd_event_add_signal(event, nullptr, SIGINT, nullptr, nullptr);
    if (result >= 0)
        result = sd_bus_new(&bus);
    if (result >= 0)
        result = sd_bus_set_address(bus, address);
    if (result >= 0)
        result = sd_bus_set_bus_client(bus, 1);
    if (result >= 0)
        result = sd_bus_start(bus);
    if (result >= 0)
        result = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    if (result >= 0)
        result = setUp(bus, event);
    // Taken after `setUp`, so a test that waits for the name finds the objects already there.
    if (result >= 0)
        result = sd_bus_request_name(bus, name, 0);
    if (result >= 0)
        result = sd_event_loop(event);
    if (result < 0)
        std::fprintf(stderr, "%s: %s\n", name, std::strerror(-result));
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return result < 0 ? 1 : 0;
}

} // namespace tandrel::testing
