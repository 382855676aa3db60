// Published state and settings: the handlers that store, apply and log each setting, the
// start-up reading of the store, window visibility and the login item.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DefaultsCoercion.h"
#include "coordinator/ProcessMonitorControl.h"
#include "core/DiagnosticLogger.h"
#include "hotkeys/HotKeyControl.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/login/LoginItemService.h"
#include "platform/notify/UserNotificationCenter.h"

#include <algorithm>
#include <cfloat>

namespace tandrel {
namespace {

void logLine(LogCategory category, const std::string& message)
{
    DiagnosticLogger::shared().log(category, message);
}

std::string state(bool on)
{
    // Feminine forms, agreeing with the subjects of the lines that use them. The media key line
    // has a masculine subject and spells out its own pair.
    return on ? "Activée" : "Désactivée";
}

// Stored floats beyond the float range would overflow the conversion; the DSP clamps the rest.
float storedFloat(double value)
{
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

} // namespace

// A Bool setting: its key and what follows a real change once the key is written.
struct StereoCoordinator::BoolSetting {
    // A pointer to member rather than a reference, so one table serves any coordinator; it is
    // bound to an object with this->* when the handlers are installed.
    Published<bool> StereoCoordinator::*property;
    std::string_view key;
    // A plain function pointer, so the lambdas of the table cannot capture anything and receive
    // the coordinator as an argument.
    void (*afterStore)(StereoCoordinator&, bool);
};

const std::vector<StereoCoordinator::BoolSetting>& StereoCoordinator::boolSettings()
{
    // Built on the first call and kept until the program ends. The handlers hold references to its
    // elements, so the table must stay constant and must not be returned by value.
    static const std::vector<BoolSetting> settings = {
        {&StereoCoordinator::autoConnectOnLaunch_, autoConnectOnLaunchKey,
            [](StereoCoordinator&, bool on) {
                logLine(LogCategory::sync, "Connexion automatique au lancement: " + state(on));
            }},
        {&StereoCoordinator::autoResumeWithAssociatedApp_, autoResumeAssociatedAppKey,
            [](StereoCoordinator&, bool on) {
                logLine(LogCategory::sync, "Reprise automatique avec l'application associée: " + state(on));
            }},
        {&StereoCoordinator::linkHardwareVolumeKeys_, linkVolumeKeysKey,
            [](StereoCoordinator& self, bool on) {
                self.relinkMediaKeys(on);
                logLine(LogCategory::dsp,
                    std::string("Contrôle par touches multimédia (F8/F10/F11/F12): ") + (on ? "Activé" : "Désactivé"));
            }},
        {&StereoCoordinator::enableNotifications_, enableNotificationsKey,
            [](StereoCoordinator& self, bool on) {
                // Switching off only stores the choice; a permission already given is not
                // withdrawn.
                if (on)
                    self.requestNotificationAuthorizationIfBundled();
            }},
        {&StereoCoordinator::autoPauseOnHeadphones_, autoPauseHeadphonesKey,
            [](StereoCoordinator& self, bool on) {
                logLine(LogCategory::sync, "Bascule automatique Casque / AirPods: " + state(on));
                // Evaluated whichever way the switch went, so the new choice acts on the present
                // route without waiting for the next route change.
                self.evaluateHeadphoneRouteChange(false);
            }},
        {&StereoCoordinator::autoStopOnSilenceEnabled_, autoStopOnSilenceKey,
            [](StereoCoordinator& self, bool on) {
                logLine(LogCategory::sync,
                    "Extinction automatique après silence prolongé: "
                        + (on ? "Activée (" + std::to_string(self.autoStopSilenceMinutes_.get()) + " min)"
                              : std::string("Désactivée")));
                // Runs for on and off alike, so the timer is configured again after either change.
                self.restartSilenceCountdown();
            }},
        {&StereoCoordinator::showBalanceInPopover_, showBalanceInPopoverKey,
            [](StereoCoordinator&, bool on) {
                logLine(LogCategory::dsp,
                    on ? "Balance gauche-droite affichée dans le menu." : "Balance gauche-droite masquée dans le menu.");
            }},
        {&StereoCoordinator::showStreamQualityInMenuBar_, showStreamQualityInMenuBarKey, [](StereoCoordinator&, bool) {}},
        {&StereoCoordinator::showAcousticSyncInPopover_, showAcousticSyncInPopoverKey,
            [](StereoCoordinator&, bool on) {
                logLine(LogCategory::sync,
                    on ? "Bouton de synchronisation acoustique affiché dans le menu."
                       : "Bouton de synchronisation acoustique masqué dans le menu.");
            }},
        {&StereoCoordinator::scaleVUMeterToSpeakerVolume_, scaleVUMeterToSpeakerVolumeKey,
            [](StereoCoordinator& self, bool on) {
                // The DSP holds its own copy of this flag, so each change has to be carried over
                // by hand.
                self.dsp_->scaleMeterToSpeakerVolume = on;
                logLine(LogCategory::dsp,
                    on ? "VU-mètre calibré sur le volume des enceintes activé."
                       : "VU-mètre calibré sur le volume des enceintes désactivé.");
            }},
    };
    return settings;
}

void StereoCoordinator::installSettingHandlers()
{
    // Installed before anything else subscribes, so that a setting is stored and applied before
    // any observer hears of it.
    settingHandlers_.push_back(launchAtLogin_.subscribe([this](bool on) {
        // The start-up reading raises this flag while it assigns the value, which keeps that
        // assignment from being written to the store or sent to the login service.
        if (isUpdatingLaunchAtLogin_)
            return;
        writeSetting(launchAtLoginKey, on);
        applyLaunchAtLoginSetting(on);
    }));
    for (const auto& setting : boolSettings()) {
        // Capturing the row by reference is sound because the table is static and outlives the
        // subscription.
        settingHandlers_.push_back((this->*setting.property).subscribe([this, &setting](bool on) {
            writeSetting(setting.key, on);
            // Called without a null check, so each row must supply a function, even an empty one
            // as for showStreamQualityInMenuBar_.
            setting.afterStore(*this, on);
        }));
    }
    // The handler does not bound the number itself; the setter and the start-up reading do so
    // before they assign it.
    settingHandlers_.push_back(autoStopSilenceMinutes_.subscribe([this](int minutes) { acceptSilenceMinutes(minutes); }));
    settingHandlers_.push_back(
        singleSpeakerMode_.subscribe([this](SingleSpeakerMode mode) { applySingleSpeakerMode(mode); }));
}

void StereoCoordinator::loadStoredSettings()
{
    using namespace defaults_coercion;
    UserDefaults& store = *defaults_;

    // Audio values only when stored; the DSP keeps its own start values otherwise, and brings a
    // stored value into its range.
    auto assignAudio = [&](Published<float>& setting, std::string_view key) {
        auto stored = doubleValue(store, key);
        if (!stored)
            return;
        setting.set(storedFloat(*stored));
        // The value is read back after the assignment to learn whether the DSP moved it. Both
        // sides are compared at float precision, otherwise a stored 0.1, which a float cannot hold
        // exactly, would be logged as clamped.
        if (static_cast<double>(setting.get()) != static_cast<double>(static_cast<float>(*stored)))
            logClamped(key, *stored, setting.get());
    };
    assignAudio(dsp_->masterVolume, masterVolumeKey);
    assignAudio(dsp_->balance, balanceKey);
    assignAudio(dsp_->interSpeakerDelayMs, interSpeakerDelayMsKey);

    loadCalibratedProfiles();
    loadMeasuredLatencies();
    loadPairSettingsProfiles();

    lastActivePairKey_ = currentPairKey();
    lastActiveSettingsPairKey_ = currentPairSettingsKey();

    // What the desktop says wins over the stored choice; nothing is written back.
    isUpdatingLaunchAtLogin_ = true;
    // An enabled login item gives true even if the store says false. With any other status the
    // stored choice decides, and an absent key counts as false.
    launchAtLogin_.set(
        loginItem_->status() == LoginItemStatus::enabled || boolValue(store, launchAtLoginKey).value_or(false));
    // Lowered again at once, since a raised flag would make the handler ignore the user's later
    // changes.
    isUpdatingLaunchAtLogin_ = false;

    // A stored value is assigned through its handler; an absent key keeps the start value, which
    // is the default of every setting.
    auto assignStored = [&](Published<bool>& setting, std::string_view key) {
        if (auto stored = boolValue(store, key))
            setting.set(*stored);
    };
    assignStored(autoConnectOnLaunch_, autoConnectOnLaunchKey);
    assignStored(autoResumeWithAssociatedApp_, autoResumeAssociatedAppKey);
    // A plain member without a handler, so an absent key needs its default given here.
    wasStreamingLastSession_ = boolValue(store, wasStreamingLastSessionKey).value_or(false);
    assignStored(linkHardwareVolumeKeys_, linkVolumeKeysKey);
    assignStored(enableNotifications_, enableNotificationsKey);
    assignStored(autoPauseOnHeadphones_, autoPauseHeadphonesKey);
    assignStored(autoStopOnSilenceEnabled_, autoStopOnSilenceKey);
    if (auto minutes = integerValue(store, autoStopSilenceMinutesKey)) {
        // A value below the minimum becomes 10, not the minimum itself, while one above the
        // maximum becomes the maximum. The comparison is made in 64 bits, so a huge stored number
        // is cut down before the cast to int.
        const auto value = *minutes < minSilenceMinutes ? 10 : std::min<std::int64_t>(*minutes, maxSilenceMinutes);
        if (value != *minutes)
            logClamped(autoStopSilenceMinutesKey, static_cast<double>(*minutes), static_cast<double>(value));
        autoStopSilenceMinutes_.set(static_cast<int>(value));
    }
    assignStored(showBalanceInPopover_, showBalanceInPopoverKey);
    assignStored(showStreamQualityInMenuBar_, showStreamQualityInMenuBarKey);
    assignStored(showAcousticSyncInPopover_, showAcousticSyncInPopoverKey);
    if (auto stored = stringValue(store, singleSpeakerModeKey)) {
        // A stored text that names no known mode is passed over and the start value stays.
        if (auto mode = singleSpeakerModeFromPersistedValue(*stored))
            singleSpeakerMode_.set(*mode);
    }
    assignStored(scaleVUMeterToSpeakerVolume_, scaleVUMeterToSpeakerVolumeKey);
    // Copied once more because the handler does not run when the key is absent, or when the stored
    // value equals the start value.
    dsp_->scaleMeterToSpeakerVolume = scaleVUMeterToSpeakerVolume_.get();
}

void StereoCoordinator::writeSetting(std::string_view key, DefaultsValue value)
{
    defaults_->set(key, std::move(value));
}

// Runs after the launchAtLogin_ handler has written the key. A refusal by the login service
// therefore changes neither the stored choice nor the published value.
void StereoCoordinator::applyLaunchAtLoginSetting(bool on)
{
    const Status result = on ? loginItem_->registerItem() : loginItem_->unregisterItem();
    if (!result) {
        // Not an error for the user: the choice is kept and tried again at the next start.
        logLine(LogCategory::sync, "Info démarrage automatique: " + result.error().message);
        return;
    }
    logLine(LogCategory::sync,
        on ? "Ouverture au démarrage du Mac activée." : "Ouverture au démarrage du Mac désactivée.");
}

void StereoCoordinator::relinkMediaKeys(bool on)
{
    if (!hotKeys_)
        return;
    // Must be read before the new value is set, or the comparison below would never see a change.
    const bool wasForwarding = hotKeys_->isMediaKeyForwardingEnabled();
    hotKeys_->setMediaKeyForwardingEnabled(on);
    // Stopped whichever way the switch goes, so that switching on begins from a stopped state and
    // does not add to monitors already running.
    hotKeys_->stopMediaKeyMonitorsAndTap();
    // The hot keys are bound again only on a real change, and after the forwarding flag is set, so
    // the binding is done under the new setting.
    if (wasForwarding != on)
        hotKeys_->rebindAllHotKeys();
    if (on)
        hotKeys_->startMediaKeyMonitorsAndTap();
}

void StereoCoordinator::requestNotificationAuthorizationIfBundled()
{
    // Without a bundle identifier or a notification centre the request is silently dropped; the
    // setting itself is already stored.
    if (!app_.hasBundleIdentifier || !notifications_)
        return;
    // The options are bit flags joined in one mask: alerts and sounds are asked for together.
    notifications_->requestAuthorization(static_cast<unsigned>(NotificationAuthorizationOption::alert)
        | static_cast<unsigned>(NotificationAuthorizationOption::sound));
}

void StereoCoordinator::restartSilenceCountdown()
{
    // The origin is marked before the timer is configured, so that the countdown starts afresh and
    // does not continue from the earlier origin.
    markSilenceOrigin();
    configureSilenceAutoStopTimer();
}

void StereoCoordinator::setAutoStopSilenceMinutes(int minutes)
{
    const int clamped = std::clamp(minutes, minSilenceMinutes, maxSilenceMinutes);
    // Observers hear only the accepted value; an out-of-range request is still stored, logged and
    // restarts the countdown when the accepted value is the current one.
    if (!autoStopSilenceMinutes_.set(clamped) && clamped != minutes)
        acceptSilenceMinutes(clamped);
}

// Expects a number already within the limits. It runs from the subscription on a change, or
// directly from the setter when the clamped value was already current.
void StereoCoordinator::acceptSilenceMinutes(int minutes)
{
    writeSetting(autoStopSilenceMinutesKey, minutes);
    logLine(LogCategory::sync, "Délai d'extinction après silence réglé sur " + std::to_string(minutes) + " min.");
    restartSilenceCountdown();
}

void StereoCoordinator::chooseSingleSpeakerMode(SingleSpeakerMode mode)
{
    // A real change reaches applySingleSpeakerMode through the subscription. Choosing the current
    // mode again triggers no handler, so it is applied here, which gives one application in either
    // case.
    if (!singleSpeakerMode_.set(mode))
        applySingleSpeakerMode(mode);
}

void StereoCoordinator::applySingleSpeakerMode(SingleSpeakerMode mode)
{
    writeSetting(singleSpeakerModeKey, rawValue(mode));
    logLine(LogCategory::dsp, "Comportement enceinte unique: " + std::string(rawValue(mode)));
    // Only a stream already reduced to one speaker has something to switch at once. In other
    // topologies the mode is just stored and logged, and the output mode and banner are left
    // alone.
    if (const auto* mono = topologyState_.get().as<StreamTopologyState::MonoFallback>()) {
        dsp_->outputMode.set(
            mode == SingleSpeakerMode::monoMixdown ? DSPOutputMode::monoFallback : DSPOutputMode::stereo);
        statusBanner_.set(monoFallbackStatusBanner(mono->activeRole, mono->activeName, mono->missingRole));
    }
    scheduleProfileSaveUnlessSuppressed();
}

void StereoCoordinator::updateUIVisibility(std::optional<bool> popoverShown, std::optional<bool> settingsShown)
{
    // An empty argument means that this window did not change, so each caller reports only the
    // window it knows about.
    if (popoverShown)
        isPopoverShown_ = *popoverShown;
    if (settingsShown)
        isSettingsWindowShown_ = *settingsShown;
    // One open window is enough. Closing the popover while the settings window is shown keeps this
    // true, and the meters go on running.
    const bool visible = isPopoverShown_ || isSettingsWindowShown_;
    dsp_->setIsUIVisible(visible); // false also zeroes the meters
    processMonitor_->setUIVisible(visible);
}

void StereoCoordinator::openSettings(std::optional<SettingsTab> tab)
{
    // Published before the window is requested, so the wanted tab is already known when the window
    // opens. Without a tab the earlier request is left as it is.
    if (tab)
        requestedSettingsTab_.set(tab);
    if (onRequestOpenSettings_)
        onRequestOpenSettings_();
}

bool StereoCoordinator::isCalibratingAcousticSync() const
{
    return calibrationPhase_.get().isRunning();
}

// Decides from its arguments alone, so the caller chooses what counts as connecting. A running or
// connecting stream is never started a second time.
bool StereoCoordinator::shouldAutoStartOnSourceSelection(bool canStart, bool isStreaming, bool isConnecting)
{
    return canStart && !isStreaming && !isConnecting;
}

} // namespace tandrel
