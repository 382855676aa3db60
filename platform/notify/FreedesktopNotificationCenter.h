#pragma once

#include "platform/notify/FreedesktopNotifications.h"
#include "platform/notify/UserNotificationCenter.h"

#include <memory>

namespace tandrel {

// The user's notices on the desktop's notification server: each request becomes one Notify call
// from application "Tandrel", with the message sound when the request asks for the default one.
// The desktop has no authorisation to ask for: requestAuthorization() only probes the server, so
// that a missing one is told once in the log. Main thread only; nothing here waits for the bus.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
public:
    static constexpr const char* kDefaultSoundName = "message-new-instant";

    explicit FreedesktopNotificationCenter(std::shared_ptr<FreedesktopNotifications> notifications);

    void requestAuthorization(unsigned options) override;
    void add(const UserNotificationRequest& request) override;

private:
    std::shared_ptr<FreedesktopNotifications> notifications_;
};

} // namespace tandrel
