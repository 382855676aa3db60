#pragma once

#include "tests/support/dbus/FakeBusService.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

// Runs the fake notification server (FakeNotificationServerProgram.cpp) on a private bus and
// reads what it received. Test thread only (blocking calls).
class FakeNotificationServer : public FakeBusService {
public:
    enum class Behaviour { answer, wrongSignature, holdAnswers };

    explicit FakeNotificationServer(const PrivateBus& bus, Behaviour behaviour = Behaviour::answer);

    // Every Notify so far: {"app_name", "replaces_id", "app_icon", "summary", "body", "actions",
    // "hints": {name: value}, "expire_timeout"}.
    std::vector<nlohmann::json> calls();
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends the answers held back (holdAnswers); how many, or none when the call failed.
    std::optional<std::uint32_t> releaseHeld();
};

} // namespace tandrel::testing
