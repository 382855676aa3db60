#pragma once

#include "platform/audio/AudioHardware.h"

#include <algorithm>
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

// An IO proc of a device, for the calls that name both; `status` says which one is missing.
template <class Device>
struct FoundIOProc {
    Device* device = nullptr;
    typename decltype(Device::procs)::iterator entry {};
    AudioStatus status = kAudioStatusOK;
};

// Looks `proc` up among `device->procs` (shared pointers to records with an `id`); `device` may
// be null (no such device). The caller holds the lock that guards the device's procs.
template <class Device>
FoundIOProc<Device> findIOProc(Device* device, IOProcID proc)
{
    if (!device)
        return { nullptr, {}, kAudioStatusBadDevice };
    auto entry = std::find_if(device->procs.begin(), device->procs.end(), [&](auto& p) { return p->id == proc; });
    if (entry == device->procs.end())
        return { nullptr, {}, kAudioStatusIllegalOperation };
    return { device, entry, kAudioStatusOK };
}

} // namespace tandrel
