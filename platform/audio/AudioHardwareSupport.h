#pragma once

#include "platform/audio/AudioHardware.h"

#include <string>

namespace tandrel {

// Small helpers the AudioHardware implementations share; for their .cpp files, not for callers.

inline PropertyAddress globalAddress(FourCC selector, AudioElement element = kAudioElementMain)
{
    return { selector, AudioScope::global, element };
}
inline PropertyAddress outputAddress(FourCC selector, AudioElement element = kAudioElementMain)
{
    return { selector, AudioScope::output, element };
}
inline PropertyAddress inputAddress(FourCC selector, AudioElement element = kAudioElementMain)
{
    return { selector, AudioScope::input, element };
}

// "<what> failed ('code')", in the audio status domain.
inline Error statusError(AudioStatus status, const std::string& what)
{
    return audioStatusError(status, what + " failed (" + fourCCText(FourCC(status)) + ")");
}

} // namespace tandrel
