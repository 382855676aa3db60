#pragma once

#include "tests/support/dbus/PrivateBus.h"

#include <string>
#include <vector>

namespace tandrel::testing {

// A fake service's program running on a private bus, and the test's connection to it. The
// constructor starts the program and waits for its name; `error()` says why it is not there.
// Test thread only (blocking calls).
class FakeBusService {
public:
    const std::string& error() const { return error_; }
    // Ends the program now, as when the service goes away.
    void stop() { process_.stop(); }

protected:
    FakeBusService(const PrivateBus& bus, std::vector<std::string> argv, const std::string& name)
        : process_(std::move(argv)), client_(bus.address())
    {
        if (!process_.started())
            error_ = process_.error();
        else if (!bus.waitForName(name))
            error_ = name + " did not appear on the bus";
    }

    TestBusClient& client() { return client_; }

private:
    TestProcess process_;
    TestBusClient client_;
    std::string error_;
};

} // namespace tandrel::testing
