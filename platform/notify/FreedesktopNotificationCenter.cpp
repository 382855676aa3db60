/*
 * Turns each request into one notification for the shared FreedesktopNotifications, which sends it
 * from its own thread; no answer is used here, so a failure shows only in the log.
 */
#include "platform/notify/FreedesktopNotificationCenter.h"

namespace tandrel {

FreedesktopNotificationCenter::FreedesktopNotificationCenter(std::shared_ptr<FreedesktopNotifications> notifications)
    : notifications_(std::move(notifications))
{
}

void FreedesktopNotificationCenter::requestAuthorization(unsigned)
{
    // The answer is of no use: a failure is already in the log.
    notifications_->getServerInformation([](const Result<NotificationServerInformation>&) {});
}

void FreedesktopNotificationCenter::add(const UserNotificationRequest& request)
{
    // replacesID stays 0, so adding the same request twice asks the server for two notices.
    FreedesktopNotification notification;
    notification.summary = request.title;
    notification.body = request.body;
    if (request.playsDefaultSound)
        notification.hints["sound-name"] = std::string(kDefaultSoundName);
    notifications_->notify(std::move(notification));
}

} // namespace tandrel
