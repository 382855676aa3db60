/*
 * Answers microphone requests: the desktop version always grants, the scripted one plays back a
 * preset answer. Both answer through the main queue, so the completion runs after requestAccess()
 * has returned.
 */
#include "platform/permissions/MicrophonePermission.h"

#include "platform/dispatch/MainQueue.h"

namespace tandrel {

MicrophoneAuthorizationStatus DesktopMicrophonePermission::authorizationStatus() const
{
    return MicrophoneAuthorizationStatus::authorized;
}

void DesktopMicrophonePermission::requestAccess(Completion completion)
{
    mainQueue().async([completion = std::move(completion)] { completion(true); });
}

void ScriptedMicrophonePermission::requestAccess(Completion completion)
{
    ++requests;
    if (!answer)
        return;
    // Read now: changing `answer` during the delay does not alter this request. The closure uses
    // `this`, so the object must outlive the delay.
    const bool granted = *answer;
    mainQueue().asyncAfter(delay, [this, granted, completion = std::move(completion)] {
        status = granted ? MicrophoneAuthorizationStatus::authorized : MicrophoneAuthorizationStatus::denied;
        completion(granted);
    });
}

} // namespace tandrel
