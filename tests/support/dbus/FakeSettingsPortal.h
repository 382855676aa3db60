#pragma once

#include "tests/support/dbus/FakeBusService.h"

#include <cstdint>
#include <string>

namespace tandrel::testing {

// Runs the fake settings portal (FakeSettingsPortalProgram.cpp) on a private bus and sets its
// values. Test thread only (blocking calls).
class FakeSettingsPortal : public FakeBusService {
public:
    explicit FakeSettingsPortal(const PrivateBus& bus);

    bool isReady() const { return error().empty(); }
    // Store the value and emit SettingChanged; true once the portal has sent the signal.
    bool setNumber(const std::string& nameSpace, const std::string& key, std::uint32_t value);
    bool setFlag(const std::string& nameSpace, const std::string& key, bool value);
};

} // namespace tandrel::testing
