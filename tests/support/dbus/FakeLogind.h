#pragma once

#include "tests/support/dbus/PrivateBus.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::testing {

// Runs the fake logind (FakeLogindProgram.cpp) on a private bus and drives it through its test
// interface. The constructor waits for the name "org.freedesktop.login1"; `error()` says why
// when it is not there. Test thread only (blocking calls).
class FakeLogind {
public:
    struct InhibitCall {
        std::string what, who, why, mode;
        std::uint32_t count = 0; // Inhibit calls so far
    };

    explicit FakeLogind(const PrivateBus& bus,
                        std::chrono::microseconds inhibitDelayMax = std::chrono::microseconds(5'000'000));

    const std::string& error() const { return error_; }

    // Emits PrepareForSleep(start) from the logind object; false when the call failed.
    bool emitPrepareForSleep(bool start);
    // Inhibitors handed out whose every copy is not yet closed; none when the call failed.
    std::optional<std::uint32_t> heldInhibitors();
    // Whether heldInhibitors() reaches `count` before the deadline.
    bool waitForHeldInhibitors(std::uint32_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<InhibitCall> lastInhibit();

    // Ends the fake now, as when logind goes away.
    void stop() { process_.stop(); }

private:
    TestProcess process_;
    TestBusClient client_;
    std::string error_;
};

} // namespace tandrel::testing
