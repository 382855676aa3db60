/*
 * Turns a backend name, given directly or through the environment, into a kind, and a kind into
 * the shared hardware object behind it. Errors from either step go back to the caller as results.
 */
#include "platform/audio/AudioBackend.h"

#include "platform/audio/PulseAudioHardware.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <cstdlib>
#include <string>

namespace tandrel {

Result<AudioBackendKind> audioBackendFromName(std::string_view name)
{
    // The match is exact and case-sensitive, so "Pulse" is an error.
    if (name == "pulse")
        return AudioBackendKind::pulse;
    if (name == "simulated")
        return AudioBackendKind::simulated;
    return Error { "AudioBackend", -1,
        "Unknown audio backend \"" + std::string(name) + "\" (expected \"pulse\" or \"simulated\")." };
}

Result<AudioBackendKind> audioBackendFromEnvironment(AudioBackendKind fallback)
{
    const char* value = std::getenv(kAudioBackendVariable);
    // A variable set to nothing counts as unset and gives the fallback, not an unknown-name error.
    if (!value || *value == '\0')
        return fallback;
    return audioBackendFromName(value);
}

Result<std::shared_ptr<AudioHardware>> createAudioHardware(AudioBackendKind kind)
{
    // The simulator is made in its real-time clock mode here, and this branch has no error path.
    if (kind == AudioBackendKind::simulated)
        return std::shared_ptr<AudioHardware>(
            SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime));
    auto pulse = PulseAudioHardware::create();
    if (!pulse.ok())
        return pulse.error();
    return std::shared_ptr<AudioHardware>(std::move(pulse.value()));
}

} // namespace tandrel
