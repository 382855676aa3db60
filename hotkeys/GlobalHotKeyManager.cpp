/*
 * Turns global hot keys and media keys into actions for one handler. Shortcuts and the
 * function-key modifier are read from the defaults, written back on change and registered anew
 * through rebindAllHotKeys. While the media keys are linked, fixed F-key registrations and a
 * media-key tap are added, and a poll waits for trust where it can still change. Both input paths
 * post to the main queue and meet in dispatchActionDeduped, which drops quick repeats of one
 * action.
 */
#include "hotkeys/GlobalHotKeyManager.h"

#include "core/DiagnosticLogger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/input/GlobalInput.h"
#include "platform/input/KeyModifiers.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

namespace tandrel {
namespace {

// Shift is left out because it selects the fine volume step and must not spoil the modifier match.
constexpr std::uint64_t kComparedModifiers = kModifierControl | kModifierOption | kModifierCommand;

// A steady clock, so setting the system time cannot stretch or shorten the repeat window.
double steadyUptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The parser stores non-negative integers as unsigned, so a signed one here is negative.
// Fractions, even 5.0, and values above 32 bits give none instead of being cut to fit.
std::optional<std::uint32_t> unsigned32(const nlohmann::json& value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                   ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()))
                   : std::nullopt;
    return std::nullopt; // negative
}

// Raw value to combination; none when the data is no such object.
std::optional<std::map<std::string, KeyCombo>> decodeShortcuts(const DefaultsData& data)
{
    // With exceptions turned off, malformed text yields a discarded value, which fails the object
    // test below.
    const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    std::map<std::string, KeyCombo> decoded;
    for (const auto& [name, value] : json.items()) {
        // One bad entry rejects the whole set, so the caller keeps the original data aside rather
        // than loading part of it.
        if (!value.is_object() || !value.contains("keyCode") || !value.contains("carbonModifiers"))
            return std::nullopt;
        const auto keyCode = unsigned32(value["keyCode"]);
        const auto modifiers = unsigned32(value["carbonModifiers"]);
        if (!keyCode || !modifiers)
            return std::nullopt;
        decoded[name] = KeyCombo{*keyCode, *modifiers};
    }
    return decoded;
}

// Shift matters for the two volume keys only; mute and play give the same action with or without
// it.
std::optional<HotKeyAction> actionOfKeyType(int keyType, bool shift)
{
    switch (keyType) {
    case SystemDefinedEvent::kSoundUp:
        return shift ? HotKeyAction::volumeUpFine : HotKeyAction::volumeUp;
    case SystemDefinedEvent::kSoundDown:
        return shift ? HotKeyAction::volumeDownFine : HotKeyAction::volumeDown;
    case SystemDefinedEvent::kMute:
        return HotKeyAction::toggleMute;
    case SystemDefinedEvent::kPlay:
        return HotKeyAction::toggleStream;
    default:
        return std::nullopt;
    }
}

// The linked F-keys in the order of their identifiers: 101...106.
struct LinkedFunctionKey {
    std::uint32_t identifier;
    std::uint32_t keyCode;
    // Joined to the chosen modifier at registration, which lets key codes 103 and 111 each stand
    // in two rows, plain and shifted.
    bool shift;
};
constexpr LinkedFunctionKey kLinkedFunctionKeys[] = {
    {101, 100, false}, {102, 109, false}, {103, 103, false}, {104, 111, false}, {105, 103, true}, {106, 111, true},
};

} // namespace

std::shared_ptr<GlobalHotKeyManager> GlobalHotKeyManager::create(std::shared_ptr<UserDefaults> defaults,
                                                                 std::shared_ptr<GlobalInput> input, Uptime uptime)
{
    // Set up in two steps because the callbacks need a weak pointer, which exists only once a
    // shared pointer owns the manager.
    std::shared_ptr<GlobalHotKeyManager> manager(
        new GlobalHotKeyManager(std::move(defaults), std::move(input), uptime ? std::move(uptime) : steadyUptime));
    auto& self = *manager;
    self.readFunctionKeyModifier();
    self.isAccessibilityGranted_.set(self.input_->isAccessibilityTrusted());
    std::weak_ptr<GlobalHotKeyManager> weak = manager;
    self.input_->setHotKeyHandler([weak](std::uint32_t signature, std::uint32_t identifier) {
        // The signature marks this program's own registrations; other hot keys are ignored.
        if (signature != kSignature)
            return;
        // The weak pointer is locked only inside the queued block, so a manager destroyed in the
        // meantime is simply skipped.
        mainQueue().async([weak, identifier] {
            auto manager = weak.lock();
            if (!manager)
                return;
            if (auto action = hotKeyActionFromCarbonID(identifier))
                manager->dispatchActionDeduped(*action);
        });
    });
    // Comes last because it registers the hot keys: the handler is in place by then and the
    // modifier has been read.
    self.loadShortcuts();
    return manager;
}

GlobalHotKeyManager::GlobalHotKeyManager(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<GlobalInput> input,
                                         Uptime uptime)
    : defaults_(std::move(defaults)),
      input_(std::move(input)),
      uptime_(std::move(uptime)),
      isAccessibilityGranted_(input_->isAccessibilityTrusted())
{
}

GlobalHotKeyManager::~GlobalHotKeyManager()
{
    input_->setHotKeyHandler(nullptr);
    input_->stopMediaKeyTap();
}

const HotKeyShortcuts& GlobalHotKeyManager::defaultShortcuts()
{
    static const HotKeyShortcuts none;
    return none;
}

void GlobalHotKeyManager::loadShortcuts()
{
    std::optional<std::map<std::string, KeyCombo>> decoded;
    // Missing data is the normal first run and quietly leads to the defaults; only data that is
    // present but unreadable is copied aside and logged.
    if (const auto data = defaults_->dataForKey(kDefaultsKey)) {
        decoded = decodeShortcuts(*data);
        if (!decoded) {
            // Kept aside before the next save overwrites it, so a damaged file loses no shortcut
            // for good.
            const std::string aside = UserDefaults::asideKeyName(kDefaultsKey);
            defaults_->keepAside(kDefaultsKey, *data);
            DiagnosticLogger::shared().log(LogCategory::dsp,
                                           "Raccourcis enregistrés illisibles : copiés sous « " + aside +
                                               " », raccourcis par défaut",
                                           true);
        }
    }
    HotKeyShortcuts loaded = defaultShortcuts();
    if (decoded) {
        for (const auto& [name, combo] : *decoded) {
            // A well-formed entry with an unknown action name is dropped alone, and the next save
            // writes the set without it.
            if (auto action = hotKeyActionFromRawValue(name))
                loaded[*action] = combo;
        }
    }
    shortcuts_.set(std::move(loaded));
    rebindAllHotKeys();
}

void GlobalHotKeyManager::saveShortcuts()
{
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [action, combo] : shortcuts_.get())
        object[std::string(rawValue(action))] = {{"keyCode", combo.keyCode}, {"carbonModifiers", combo.carbonModifiers}};
    const std::string text = object.dump();
    defaults_->set(kDefaultsKey, DefaultsData(text.begin(), text.end()));
}

void GlobalHotKeyManager::readFunctionKeyModifier()
{
    const auto stored = defaults_->stringForKey(kFunctionModifierKey);
    const auto modifier = stored ? functionKeyModifierFromRawValue(*stored) : std::nullopt;
    // A missing or unknown stored name falls back to command.
    setFunctionKeyModifier(modifier.value_or(FunctionKeyModifier::command));
}

void GlobalHotKeyManager::setFunctionKeyModifier(FunctionKeyModifier modifier)
{
    if (functionKeyModifier_.set(modifier))
        functionKeyModifierChanged();
}

void GlobalHotKeyManager::functionKeyModifierChanged()
{
    defaults_->set(kFunctionModifierKey, std::string(rawValue(functionKeyModifier_.get())));
    rebindAllHotKeys();
    // A tap of this keyboard takes keys by modifier: it is taken again with the new one.
    if (input_->hasMediaKeyTap()) {
        input_->stopMediaKeyTap();
        startActiveCGEventTapIfPossible();
    }
}

void GlobalHotKeyManager::setShortcut(std::optional<KeyCombo> combo, HotKeyAction action)
{
    auto updated = shortcuts_.get();
    if (combo)
        updated[action] = *combo;
    else
        updated.erase(action);
    shortcuts_.set(std::move(updated));
    saveShortcuts();
    rebindAllHotKeys();
}

void GlobalHotKeyManager::resetToDefaults()
{
    shortcuts_.set(defaultShortcuts());
    // The setter rebinds only when set() answers true, so the rebind at the end is still needed to
    // drop the old shortcuts.
    setFunctionKeyModifier(FunctionKeyModifier::command);
    saveShortcuts();
    rebindAllHotKeys();
}

void GlobalHotKeyManager::rebindAllHotKeys()
{
    // Old registrations go first, since their references are lost once the map is cleared. A
    // combination that cannot be registered below just gets no entry and does not stop the others.
    for (const auto& [identifier, ref] : registeredHotKeyRefs_)
        input_->unregisterHotKey(ref);
    registeredHotKeyRefs_.clear();
    for (const auto& [action, combo] : shortcuts_.get()) {
        if (auto ref = input_->registerHotKey(combo.keyCode, combo.carbonModifiers, kSignature, carbonID(action)))
            registeredHotKeyRefs_[carbonID(action)] = *ref;
    }
    if (!isMediaKeyForwardingEnabled_)
        return;
    // With commandOption chosen, row 105 registers key 103 with 0x900 plus the shift flag, while
    // row 103 registers the same key with 0x900 alone.
    const std::uint32_t modifiers = carbonFlags(functionKeyModifier_.get());
    for (const auto& key : kLinkedFunctionKeys) {
        if (auto ref = input_->registerHotKey(key.keyCode, modifiers | (key.shift ? kCarbonShift : 0U), kSignature,
                                              key.identifier))
            registeredHotKeyRefs_[key.identifier] = *ref;
    }
}

void GlobalHotKeyManager::setMediaVolumeKeysLinked(bool linked)
{
    // The F-key registrations depend on this flag, so they are redone only when it changes. The
    // tap and the poll are restarted on each call, even with the same value.
    const bool old = isMediaKeyForwardingEnabled_;
    isMediaKeyForwardingEnabled_ = linked;
    stopMediaKeyMonitorsAndTap();
    if (old != linked)
        rebindAllHotKeys();
    if (linked)
        startMediaKeyMonitorsAndTap();
}

// The system's keyboard here has no way to watch keys without taking them, so there are no
// monitors beside the tap: without trust the media keys stay the desktop's.
void GlobalHotKeyManager::startMediaKeyMonitorsAndTap()
{
    startActiveCGEventTapIfPossible();
    // A trust fixed for the whole run is not polled: the idle program would wake for nothing.
    if (isAccessibilityGranted_.get() || !input_->trustCanChange())
        return;
    // The new number makes a block still pending from an earlier poll return without effect, so
    // two chains cannot run side by side.
    pollGeneration_ = nextPollGeneration_++;
    schedulePoll(pollGeneration_);
}

void GlobalHotKeyManager::schedulePoll(std::uint64_t generation)
{
    std::weak_ptr<GlobalHotKeyManager> weak = weak_from_this();
    mainQueue().asyncAfter(kAccessibilityPollInterval, [weak, generation] {
        auto self = weak.lock();
        // Queued blocks are not cancelled but outdated: if polling stops and starts again, a block
        // carrying 4 finds 5 and ends its chain.
        if (!self || self->pollGeneration_ != generation)
            return;
        const bool trusted = self->input_->isAccessibilityTrusted();
        self->isAccessibilityGranted_.set(trusted);
        if (!trusted)
            return self->schedulePoll(generation);
        // Trust has arrived, so the chain ends here; the tap is then started only if the keys are
        // still linked and none is running.
        self->pollGeneration_ = 0;
        if (self->isMediaKeyForwardingEnabled_ && !self->input_->hasMediaKeyTap())
            self->startActiveCGEventTapIfPossible();
    });
}

void GlobalHotKeyManager::stopMediaKeyMonitorsAndTap()
{
    // Zero marks that no poll is active, and a pending block sees the mismatch when it fires.
    pollGeneration_ = 0;
    input_->stopMediaKeyTap();
}

void GlobalHotKeyManager::startActiveCGEventTapIfPossible()
{
    if (input_->hasMediaKeyTap())
        return;
    isAccessibilityGranted_.set(input_->isAccessibilityTrusted());
    std::weak_ptr<GlobalHotKeyManager> weak = weak_from_this();
    const bool started = input_->startMediaKeyTap(
        nsModifierFlags(functionKeyModifier_.get()), [weak](const SystemDefinedEvent& event) {
            // The tap needs its answer at once, so the event is judged here and only the action
            // goes to the main queue. Once the manager is gone, keys pass through untouched.
            auto self = weak.lock();
            if (!self)
                return false;
            const auto [consume, action] = evaluateMediaKeySystemDefinedEvent(event, self->functionKeyModifier_.get());
            if (action) {
                mainQueue().async([weak, action = *action] {
                    if (auto manager = weak.lock())
                        manager->dispatchActionDeduped(action);
                });
            }
            return consume;
        });
    if (!started)
        return;
    isAccessibilityGranted_.set(true);
    DiagnosticLogger::shared().log(LogCategory::dsp,
                                   "Interception HID active des touches multimédia (bulle supérieure sous l'encoche "
                                   "masquée).");
}

void GlobalHotKeyManager::requestAccessibilityPermissionPrompt()
{
    // Nothing to prompt for here: the right to take keys comes with the session.
    const bool trusted = input_->isAccessibilityTrusted();
    isAccessibilityGranted_.set(trusted);
    if (trusted && isMediaKeyForwardingEnabled_)
        startActiveCGEventTapIfPossible();
}

// The first value says whether to take the key from the rest of the system, the second which
// action to run, if any.
std::pair<bool, std::optional<HotKeyAction>>
GlobalHotKeyManager::evaluateMediaKeySystemDefinedEvent(const SystemDefinedEvent& event, FunctionKeyModifier modifier)
{
    if (event.type != SystemDefinedEvent::kSystemDefinedType ||
        event.subtype != SystemDefinedEvent::kAuxControlButtonsSubtype)
        return {false, std::nullopt};
    const auto action = actionOfKeyType(event.keyType(), (event.modifierFlags & kModifierShift) != 0);
    if (!action)
        return {false, std::nullopt};
    // An exact match, not a subset test: with command chosen, holding option as well leaves the
    // key to the system.
    if ((event.modifierFlags & kComparedModifiers) != nsModifierFlags(modifier))
        return {false, std::nullopt};
    // The release of a matching key is taken without an action, so the system does not see a
    // release whose press was withheld.
    if (event.keyState() == SystemDefinedEvent::kReleased)
        return {true, std::nullopt};
    if (event.keyState() != SystemDefinedEvent::kPressed)
        return {false, std::nullopt};
    return {true, action};
}

void GlobalHotKeyManager::dispatchActionDeduped(HotKeyAction action)
{
    const double now = uptime_();
    // Dropped repeats do not move the timestamp, so a held key still acts at intervals. With calls
    // at 0, 0.6 and 1.2 intervals, the second is dropped and the third runs, being measured from
    // the first.
    if (lastActionType_ == action && now - lastActionTimestamp_ < kDedupeInterval)
        return;
    lastActionTimestamp_ = now;
    lastActionType_ = action;
    if (onActionTriggered_) {
        // Called through a copy, so a handler that replaces onActionTriggered_ does not destroy
        // the function still running.
        auto handler = onActionTriggered_;
        handler(action);
    }
}

// One handler serves all three observed values, and it is not told which changed. Resetting the
// returned subscription ends all three; the shared pointers let the closing function be copied.
Subscription GlobalHotKeyManager::observeChanges(std::function<void()> handler) const
{
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    auto a = std::make_shared<Subscription>(shortcuts_.subscribe([shared](const auto&) { (*shared)(); }));
    auto b = std::make_shared<Subscription>(functionKeyModifier_.subscribe([shared](const auto&) { (*shared)(); }));
    auto c = std::make_shared<Subscription>(isAccessibilityGranted_.subscribe([shared](const auto&) { (*shared)(); }));
    return Subscription([a, b, c] {
        a->reset();
        b->reset();
        c->reset();
    });
}

} // namespace tandrel
