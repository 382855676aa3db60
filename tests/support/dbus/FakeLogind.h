#pragma once

#include "tests/support/dbus/FakeBusService.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::testing {

// Runs the fake logind (FakeLogindProgram.cpp) on a private bus and drives it through its test
// interface. Test thread only (blocking calls).
class FakeLogind : public FakeBusService {
public:
    struct InhibitCall {
        std::string what, who, why, mode;
        std::uint32_t count = 0; // Inhibit calls so far
    };

    explicit FakeLogind(const PrivateBus& bus,
                        std::chrono::microseconds inhibitDelayMax = std::chrono::microseconds(5'000'000));

    // Emits PrepareForSleep(start) from the logind object; false when the call failed.
    bool emitPrepareForSleep(bool start);
    // Inhibitors handed out whose every copy is not yet closed; none when the call failed.
    std::optional<std::uint32_t> heldInhibitors();
    // Whether heldInhibitors() reaches `count` before the deadline.
    bool waitForHeldInhibitors(std::uint32_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<InhibitCall> lastInhibit();
};

} // namespace tandrel::testing
