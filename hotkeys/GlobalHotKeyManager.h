#pragma once

#include "core/Published.h"
#include "hotkeys/FunctionKeyModifier.h"
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyControl.h"
#include "hotkeys/KeyCombo.h"
#include "platform/input/SystemDefinedEvent.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tandrel {

class GlobalInput;
class UserDefaults;


// The user's global shortcuts and the media keys, turned into HotKeyAction values for the
// coordinator. Shortcuts and the media-key modifier are stored in the user defaults; shortcuts
// are registered with the system's global keyboard, and while the media keys are linked, the
// F-keys that bear them too (with the modifier, and with Shift for the fine steps) and the media
// keys through the keyboard's tap.
//
// Main thread only. The keyboard's handlers hand every action to a main-queue task before it is
// dispatched; the same action again within 0.055 s (system uptime) is dropped.
class GlobalHotKeyManager final : public HotKeyControl, public std::enable_shared_from_this<GlobalHotKeyManager> {
public:
    static constexpr const char* kDefaultsKey = "Tandrel.GlobalHotKeys.v2";
    static constexpr const char* kFunctionModifierKey = "Tandrel.FunctionKeyModifier.v1";
    static constexpr std::uint32_t kSignature = 0x51564E54; // "QVNT"
    static constexpr double kDedupeInterval = 0.055;
    static constexpr std::chrono::milliseconds kAccessibilityPollInterval{2500};

    using Uptime = std::function<double()>; // seconds

    // Reads the stored modifier and shortcuts and registers them.
    static std::shared_ptr<GlobalHotKeyManager> create(std::shared_ptr<UserDefaults> defaults,
                                                       std::shared_ptr<GlobalInput> input, Uptime uptime = {});
    ~GlobalHotKeyManager() override;

    const Published<HotKeyShortcuts>& shortcuts() const override { return shortcuts_; }
    const Published<FunctionKeyModifier>& functionKeyModifier() const override { return functionKeyModifier_; }
    const Published<bool>& isAccessibilityGranted() const override { return isAccessibilityGranted_; }
    static const HotKeyShortcuts& defaultShortcuts();

    void setShortcut(std::optional<KeyCombo> combo, HotKeyAction action) override;
    void setFunctionKeyModifier(FunctionKeyModifier modifier) override;
    void resetToDefaults();
    void setMediaVolumeKeysLinked(bool linked);
    void requestAccessibilityPermissionPrompt() override;

    // HotKeyControl
    bool isMediaKeyForwardingEnabled() const override { return isMediaKeyForwardingEnabled_; }
    void setMediaKeyForwardingEnabled(bool enabled) override { setMediaVolumeKeysLinked(enabled); }
    void startMediaKeyMonitorsAndTap() override;
    void stopMediaKeyMonitorsAndTap() override;
    void rebindAllHotKeys() override;
    void setOnActionTriggered(ActionHandler handler) override { onActionTriggered_ = std::move(handler); }
    [[nodiscard]] Subscription observeChanges(std::function<void()> handler) const override;

    // (consume, action) for a system-defined event with the modifier flags held.
    static std::pair<bool, std::optional<HotKeyAction>>
    evaluateMediaKeySystemDefinedEvent(const SystemDefinedEvent& event, FunctionKeyModifier modifier);

    // Whether the trust poll runs.
    bool hasAccessibilityPollTimer() const { return pollGeneration_ != 0; }

private:
    GlobalHotKeyManager(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<GlobalInput> input, Uptime uptime);
    void loadShortcuts();
    void saveShortcuts();
    void readFunctionKeyModifier();
    void functionKeyModifierChanged();
    void startActiveCGEventTapIfPossible();
    void schedulePoll(std::uint64_t generation);
    void dispatchActionDeduped(HotKeyAction action);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<GlobalInput> input_;
    Uptime uptime_;
    Published<HotKeyShortcuts> shortcuts_;
    Published<FunctionKeyModifier> functionKeyModifier_{FunctionKeyModifier::command};
    Published<bool> isAccessibilityGranted_;
    ActionHandler onActionTriggered_;
    std::map<std::uint32_t, std::uint64_t> registeredHotKeyRefs_;
    bool isMediaKeyForwardingEnabled_ = false;
    double lastActionTimestamp_ = 0;
    std::optional<HotKeyAction> lastActionType_;
    std::uint64_t pollGeneration_ = 0; // 0: no poll timer
    std::uint64_t nextPollGeneration_ = 1;
};

} // namespace tandrel
