#pragma once

#include "core/Result.h"
#include "platform/audio/AudioHardware.h"

#include <memory>
#include <string_view>

namespace tandrel {

// Which implementation of the audio layer the program runs on: the sound server of the desktop
// (the default of the program) or the in-process simulator (unit tests, verification).
enum class AudioBackendKind { pulse, simulated };

// The environment variable that forces a backend: "pulse" or "simulated".
inline constexpr const char* kAudioBackendVariable = "TANDREL_AUDIO_BACKEND";

// The backend the environment forces, else `fallback`; an unknown value is an error that names it.
Result<AudioBackendKind> audioBackendFromEnvironment(AudioBackendKind fallback);
Result<AudioBackendKind> audioBackendFromName(std::string_view name);

// Makes the backend. A sound server that cannot be reached is an error with a readable message
// (also logged), never a crash.
Result<std::shared_ptr<AudioHardware>> createAudioHardware(AudioBackendKind kind);

} // namespace tandrel
