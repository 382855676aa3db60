// System monitors: sleep and wake, headphones, silence auto-stop, notifications.
#include "coordinator/StereoCoordinator.h"

#include "core/UUID.h"
#include "platform/notify/UserNotificationCenter.h"

namespace tandrel {

void StereoCoordinator::registerSystemSleepWakeObservers()
{
    // Placeholder: the system-monitors issue (sleep, wake and termination notices) fills this body.
}

void StereoCoordinator::startHeadphoneRouteMonitor()
{
    // Placeholder: the system-monitors issue (default-output listeners) fills this body.
}

void StereoCoordinator::configureSilenceAutoStopTimer()
{
    // Placeholder: the system-monitors issue (silence watch) fills this body.
}

void StereoCoordinator::evaluateHeadphoneRouteChange(bool)
{
    // Placeholder: the system-monitors issue (headphone route evaluation) fills this body.
}

void StereoCoordinator::refreshPreferredMicrophoneNameAsync()
{
    // Placeholder: the system-monitors issue (microphone name on the hardware queue) fills this body.
}

void StereoCoordinator::postMinimalNotification(const std::string& title, const std::string& body)
{
    if (!enableNotifications_.get() || !notifications_)
        return;
    notifications_->add({"com.quillmarsh.Tandrel." + makeUUIDString(), title, body, true});
}

} // namespace tandrel
