#pragma once

#include <string>

namespace tandrel {

// One notice for the user, shown at once.
struct UserNotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    bool playsDefaultSound = true;

    bool operator==(const UserNotificationRequest&) const = default;
};

enum class NotificationAuthorizationOption : unsigned { alert = 1u << 0, sound = 1u << 1 };

// The desktop's notification service. Main thread only; neither call waits for the desktop, and
// neither reports an answer: a refused or absent service simply shows nothing.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;

    // `options` is a set of NotificationAuthorizationOption bits.
    virtual void requestAuthorization(unsigned options) = 0;
    virtual void add(const UserNotificationRequest& request) = 0;
};

} // namespace tandrel
