#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace tandrel {

enum class MicrophoneAuthorizationStatus { notDetermined, restricted, denied, authorized };

// Whether the program may record the microphone, and the request that asks the user.
// Main thread only; the request's answer comes later on the main queue, never inside the call.
class MicrophonePermission {
public:
    using Completion = std::function<void(bool granted)>;

    virtual ~MicrophonePermission() = default;
    virtual MicrophoneAuthorizationStatus authorizationStatus() const = 0;
    virtual void requestAccess(Completion completion) = 0;
};

// Linux desktops have no per-application microphone permission: always authorized.
class DesktopMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorizationStatus authorizationStatus() const override;
    void requestAccess(Completion completion) override;
};

// A permission whose state and answer the test sets. A request answers `answer` after `delay`
// of main-queue time and then holds the matching state; without an answer it never answers.
class ScriptedMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneAuthorizationStatus status = MicrophoneAuthorizationStatus::authorized;
    std::optional<bool> answer = true;
    std::chrono::nanoseconds delay {0};
    int requests = 0;

    MicrophoneAuthorizationStatus authorizationStatus() const override { return status; }
    void requestAccess(Completion completion) override;
};

} // namespace tandrel
