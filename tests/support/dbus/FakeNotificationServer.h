#pragma once

#include "tests/support/dbus/PrivateBus.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

// Runs the fake notification server (FakeNotificationServerProgram.cpp) on a private bus and
// reads what it received. The constructor waits for "org.freedesktop.Notifications"; `error()`
// says why when it is not there. Test thread only (blocking calls).
class FakeNotificationServer {
public:
    enum class Behaviour { answer, wrongSignature, holdAnswers };

    explicit FakeNotificationServer(const PrivateBus& bus, Behaviour behaviour = Behaviour::answer);

    const std::string& error() const { return error_; }

    // Every Notify so far: {"app_name", "replaces_id", "app_icon", "summary", "body", "actions",
    // "hints": {name: value}, "expire_timeout"}.
    std::vector<nlohmann::json> calls();
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends the answers held back (holdAnswers); how many, or none when the call failed.
    std::optional<std::uint32_t> releaseHeld();

private:
    TestProcess process_;
    TestBusClient client_;
    std::string error_;
};

} // namespace tandrel::testing
