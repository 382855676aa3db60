#pragma once

#include "platform/input/GlobalInput.h"

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace tandrel {

// The tests' global keyboard: records registrations, refuses the combinations a test marks as
// taken by another program, and delivers hot keys and media keys that the test presses.
// Main thread only.
class ScriptedGlobalInput final : public GlobalInput {
public:
    struct Registration {
        std::uint32_t keyCode;
        std::uint32_t carbonModifiers;
        std::uint32_t signature;
        std::uint32_t identifier;
        bool operator==(const Registration&) const = default;
    };

    // The script.
    void setTrusted(bool trusted) { trusted_ = trusted; }
    void setTrustCanChange(bool canChange) { trustCanChange_ = canChange; }
    void takeByOtherProgram(std::uint32_t keyCode, std::uint32_t carbonModifiers);
    // Presses a combination: the hot-key handler runs for a registered one; false when none is.
    bool pressHotKey(std::uint32_t keyCode, std::uint32_t carbonModifiers);
    // Sends a media-key event through the tap; none without a tap, else whether it was consumed.
    std::optional<bool> sendMediaKey(const SystemDefinedEvent& event);

    // What the code under test did.
    std::vector<Registration> registrations() const; // in order of registration
    std::uint64_t tapModifierFlags() const { return tapModifierFlags_; }
    int registerCalls() const { return registerCalls_; }

    void setHotKeyHandler(HotKeyHandler handler) override { hotKeyHandler_ = std::move(handler); }
    std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                            std::uint32_t signature, std::uint32_t identifier) override;
    void unregisterHotKey(HotKeyRef ref) override { registered_.erase(ref); }
    bool isAccessibilityTrusted() const override { return trusted_; }
    bool trustCanChange() const override { return trustCanChange_; }
    bool startMediaKeyTap(std::uint64_t modifierFlags, MediaKeyHandler handler) override;
    void stopMediaKeyTap() override { mediaKeyHandler_ = nullptr; }
    bool hasMediaKeyTap() const override { return static_cast<bool>(mediaKeyHandler_); }

private:
    bool trusted_ = true;
    bool trustCanChange_ = true;
    std::set<std::pair<std::uint32_t, std::uint32_t>> takenElsewhere_;
    std::map<HotKeyRef, Registration> registered_;
    HotKeyRef nextRef_ = 1;
    int registerCalls_ = 0;
    HotKeyHandler hotKeyHandler_;
    MediaKeyHandler mediaKeyHandler_;
    std::uint64_t tapModifierFlags_ = 0;
};

} // namespace tandrel
