// Auto-connect, associated-application resume and channel tests.
#include "coordinator/StereoCoordinator.h"

namespace tandrel {

void StereoCoordinator::checkAutoConnectOnLaunchIfNeeded()
{
    // Placeholder: the automation issue (launch auto-connect) fills this body.
}

void StereoCoordinator::checkWakeOrAssociatedAppAutoConnectIfNeeded()
{
    // Placeholder: the automation issue (wake and activity auto-connect) fills this body.
}

void StereoCoordinator::handleAssociatedAppActivity(const std::string&, bool)
{
    // Placeholder: the automation issue (associated-application resume) fills this body.
}

} // namespace tandrel
