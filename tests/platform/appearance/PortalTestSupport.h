#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tandrel::testing {

// A private D-Bus daemon (session configuration) for one test, started and ended by pid.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty while the daemon runs, else why it does not (the test skips with it).
    const std::string& unavailableReason() const { return reason_; }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string reason_;
};

#define TANDREL_SKIP_WITHOUT_DBUS(bus)                                                                                 \
    do {                                                                                                               \
        if (!(bus).unavailableReason().empty())                                                                        \
            GTEST_SKIP() << "no private dbus-daemon: " << (bus).unavailableReason();                                   \
    } while (false)

// The fake settings portal (FakeSettingsPortal.cpp) on a bus, started and ended by pid.
class FakeSettingsPortal {
public:
    explicit FakeSettingsPortal(const std::string& busAddress);
    ~FakeSettingsPortal();
    FakeSettingsPortal(const FakeSettingsPortal&) = delete;
    FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

    bool isReady() const { return ready_; }
    // Store the value and emit SettingChanged; true once the portal has sent the signal.
    bool setNumber(const std::string& nameSpace, const std::string& key, std::uint32_t value);
    bool setFlag(const std::string& nameSpace, const std::string& key, bool value);

private:
    bool command(const std::string& line);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ready_ = false;
};

} // namespace tandrel::testing
