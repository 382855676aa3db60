#pragma once

#include "platform/input/SystemDefinedEvent.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tandrel {

// The system's global keyboard services: hot keys registered by key code and Carbon modifiers,
// and a media-key tap that takes the media keys pressed with one modifier set (alone or with
// Shift) away from the rest of the desktop. "Trust" is the right to take keys globally.
//
// Main thread only; the handlers are called on the main thread.
class GlobalInput {
public:
    using HotKeyRef = std::uint64_t;
    // The signature and identifier a pressed hot key was registered with.
    using HotKeyHandler = std::function<void(std::uint32_t signature, std::uint32_t identifier)>;
    // Pressed and released media keys; returns whether the event is consumed.
    using MediaKeyHandler = std::function<bool(const SystemDefinedEvent&)>;

    virtual ~GlobalInput() = default;

    virtual void setHotKeyHandler(HotKeyHandler handler) = 0;
    // None when the combination cannot be taken (held by another program, a key the system cannot
    // name, no trust).
    virtual std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                                    std::uint32_t signature, std::uint32_t identifier) = 0;
    virtual void unregisterHotKey(HotKeyRef ref) = 0;

    virtual bool isAccessibilityTrusted() const = 0;
    // Whether the trust may be granted or withdrawn while the program runs; when it may not,
    // there is nothing to watch for.
    virtual bool trustCanChange() const = 0;

    // Takes the media keys held with exactly `modifierFlags` (framework flags) or those plus
    // Shift. False, with nothing taken, without trust. A running tap is replaced.
    virtual bool startMediaKeyTap(std::uint64_t modifierFlags, MediaKeyHandler handler) = 0;
    virtual void stopMediaKeyTap() = 0;
    virtual bool hasMediaKeyTap() const = 0;
};

} // namespace tandrel
