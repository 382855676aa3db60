#pragma once

#include "tests/support/dbus/TestProcess.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

namespace tandrel::testing {

// A private dbus-daemon for one test: a session-style bus with an open policy, listening on a
// socket in a temporary folder, ended by its pid with the test. Its only service activation is
// of the names given as `failingActivations`, whose start fails at once (a service that is
// installed but cannot run, as logind on a machine booted without systemd).
//
//     PrivateBus bus;
//     if (!bus.skipReason().empty())
//         GTEST_SKIP() << bus.skipReason();
//     FakeLogind logind(bus);                        // tests/support/dbus/FakeLogind.h
//     LogindSystemEvents events({bus.address()});
//
// Nothing reaches the machine's own buses. Without dbus-daemon the reason says so.
class PrivateBus {
public:
    explicit PrivateBus(std::vector<std::string> failingActivations = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus runs.
    const std::string& skipReason() const { return skipReason_; }
    const std::string& address() const { return address_; }

    // Whether `name` has an owner on the bus before the deadline.
    bool waitForName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Ends the daemon now, as when the bus goes away under its clients.
    void stop();

private:
    std::string directory_;
    std::string address_;
    std::string skipReason_;
    std::unique_ptr<TestProcess> daemon_;
};

// Skips the test when `bus` (a PrivateBus) does not run, saying so in words CTest's skip
// expression for the bus tests matches.
#define TANDREL_SKIP_WITHOUT_DBUS(bus)                                                                                 \
    do {                                                                                                               \
        if (!(bus).skipReason().empty())                                                                               \
            GTEST_SKIP() << "no private dbus-daemon: " << (bus).skipReason();                                          \
    } while (false)

// A blocking client connection for the test's own calls (the fakes' test interfaces).
// One thread at a time.
class TestBusClient {
public:
    explicit TestBusClient(const std::string& address);
    ~TestBusClient();
    TestBusClient(const TestBusClient&) = delete;
    TestBusClient& operator=(const TestBusClient&) = delete;

    sd_bus* get() const { return bus_; }
    bool connected() const { return bus_ != nullptr; }

    // Calls a method and returns its reply (null, with the error in `failure`, when it failed).
    template <class... Arguments>
    sd_bus_message* call(const char* destination, const char* path, const char* interface, const char* member,
                         const char* signature, Arguments... arguments)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int result = bus_ ? sd_bus_call_method(bus_, destination, path, interface, member, &error, &reply,
                                                     signature, arguments...)
                                : -ENOTCONN;
        failure = result < 0 ? std::string(error.name ? error.name : "") + " " + (error.message ? error.message : "")
                             : std::string();
        sd_bus_error_free(&error);
        return result < 0 ? nullptr : reply;
    }
    std::string failure;

private:
    sd_bus* bus_ = nullptr;
};

} // namespace tandrel::testing
