/*
 * Stands in for the system's keyboard services with plain in-memory state. Registrations go into a
 * map keyed by a growing reference, and simulated presses look them up and call the stored
 * handlers directly, before the call returns.
 */
#include "platform/input/ScriptedGlobalInput.h"

namespace tandrel {

void ScriptedGlobalInput::takeByOtherProgram(std::uint32_t keyCode, std::uint32_t carbonModifiers)
{
    // Affects later registrations only; one already made for this combination stays and can still
    // be pressed.
    takenElsewhere_.emplace(keyCode, carbonModifiers);
}

bool ScriptedGlobalInput::pressHotKey(std::uint32_t keyCode, std::uint32_t carbonModifiers)
{
    for (const auto& [ref, registration] : registered_) {
        if (registration.keyCode == keyCode && registration.carbonModifiers == carbonModifiers) {
            if (hotKeyHandler_)
                hotKeyHandler_(registration.signature, registration.identifier);
            // Returns at once, so the loop never touches the map again after a handler that may
            // have changed it. If a combination is registered twice, the lowest reference answers.
            return true;
        }
    }
    return false;
}

std::optional<bool> ScriptedGlobalInput::sendMediaKey(const SystemDefinedEvent& event)
{
    if (!mediaKeyHandler_)
        return std::nullopt;
    return mediaKeyHandler_(event);
}

std::vector<ScriptedGlobalInput::Registration> ScriptedGlobalInput::registrations() const
{
    std::vector<Registration> result;
    // References only grow and the map is sorted by them, which gives registration order.
    for (const auto& [ref, registration] : registered_)
        result.push_back(registration);
    return result;
}

std::optional<GlobalInput::HotKeyRef> ScriptedGlobalInput::registerHotKey(std::uint32_t keyCode,
                                                                          std::uint32_t carbonModifiers,
                                                                          std::uint32_t signature,
                                                                          std::uint32_t identifier)
{
    // Counted before the checks, so refused attempts are included.
    ++registerCalls_;
    if (!trusted_ || takenElsewhere_.contains({keyCode, carbonModifiers}))
        return std::nullopt;
    const HotKeyRef ref = nextRef_++;
    registered_.emplace(ref, Registration{keyCode, carbonModifiers, signature, identifier});
    return ref;
}

bool ScriptedGlobalInput::startMediaKeyTap(std::uint64_t modifierFlags, MediaKeyHandler handler)
{
    if (!trusted_)
        return false;
    // The flags are only recorded for the test to inspect; sendMediaKey() does not filter by them.
    tapModifierFlags_ = modifierFlags;
    mediaKeyHandler_ = std::move(handler);
    return true;
}

} // namespace tandrel
