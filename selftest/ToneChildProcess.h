#pragma once

#include "core/Result.h"
#include "platform/audio/AudioTypes.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

class AudioHardware;

// A running copy of this program in its tone-child mode, owned by the family that started it.
// However the family ends, the child is terminated and reaped when this object goes.
// Main thread only.
class ToneChildProcess {
public:
    static constexpr const char* kSwitch = "--verify-child-tone";
    static constexpr std::chrono::milliseconds kTerminateGrace {2000};

    // posix_spawn of `executable` with exactly the one switch and this process's environment.
    static Result<std::unique_ptr<ToneChildProcess>> launch(const std::string& executable);
    ~ToneChildProcess();
    ToneChildProcess(const ToneChildProcess&) = delete;
    ToneChildProcess& operator=(const ToneChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Asks the audio layer every 25 ms (pumping the main queue) until the child has a process
    // object or `limit` passes.
    std::optional<AudioObjectID> waitForProcessObject(AudioHardware& hardware,
        std::chrono::steady_clock::duration limit = std::chrono::seconds(3)) const;
    // SIGTERM, then SIGKILL when the child is still there after `grace`; reaps it. Once: returns
    // the wait status, and none on later calls.
    std::optional<int> terminate(std::chrono::milliseconds grace = kTerminateGrace);

private:
    explicit ToneChildProcess(pid_t pid) : pid_(pid) {}

    pid_t pid_;
    bool reaped_ = false;
};

struct VerificationContext;

// A family's child and its process object: launched, waited for, and the family's failure
// reported when either step fails (an exception line, or "title : processus enfant introuvable
// dans CoreAudio"). Main thread only.
struct VisibleToneChild {
    std::unique_ptr<ToneChildProcess> process;
    AudioObjectID object = kAudioObjectUnknown;
};
std::optional<VisibleToneChild> startVisibleToneChild(VerificationContext& context, const char* title);

} // namespace tandrel
