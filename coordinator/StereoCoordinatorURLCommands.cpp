// The URL command interface: one command word with its aliases onto the coordinator's operations.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiagnosticSnapshotSource.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/FixedText.h"
#include "coordinator/ProcessMonitorControl.h"
#include "core/AsciiCase.h"
#include "core/DiagnosticLogger.h"
#include "core/TextCompare.h"
#include "hotkeys/VolumeDisplay.h"
#include "platform/url/URLCommand.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tandrel {
namespace {

constexpr std::string_view kScheme = "tandrel";
// The gap between the two limits leaves mute as it is: 0.05 percent is 0.0005, which is neither
// above 0.001 nor at or below 0.0001.
constexpr double kVolumeUnmutesAbove = 0.001;
constexpr double kVolumeMutesAtOrBelow = 0.0001;

void logLine(LogCategory category, const std::string& message)
{
    DiagnosticLogger::shared().log(category, message);
}

// Compares byte for byte; a caller that accepts any case lowers the word first, as the balance
// command does.
bool isOneOf(std::string_view word, std::initializer_list<std::string_view> aliases)
{
    return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

// Gives none both for an absent text and for one that is no number, so a caller that must tell
// them apart looks at the text itself.
std::optional<double> numberOf(const std::optional<std::string>& text)
{
    return text ? parseURLNumber(*text) : std::nullopt;
}

// A command that does nothing says so, once in the log and to the launch that sent it.
std::string ignored(std::string reason)
{
    DiagnosticLogger::shared().log(LogCategory::sync, "Commande URL ignorée : " + reason, true);
    return reason;
}

std::string notANumber(const std::string& value)
{
    return "\"" + value + "\" is not a number";
}

} // namespace

// Returns none when the URL is not a command of this scheme or when the command was passed on, and
// otherwise the reason it was refused or ignored. The operations called here report no failure of
// their own through this result.
std::optional<std::string> StereoCoordinator::handleURLCommand(std::string_view text)
{
    const URL url = URL::parse(text);
    // Taken before the size check, so a URL that yields no command is passed over without a log
    // line, however long it is.
    const auto command = URLCommand::from(url, kScheme);
    if (!command)
        return std::nullopt;
    // Checked before the URL is logged, so an overlong one leaves only its size in the log, not
    // its text.
    if (text.size() > URLCommand::kMaxURLBytes) {
        DiagnosticLogger::shared().log(LogCategory::sync,
            "Commande URL refusée : " + std::to_string(text.size()) + " octets, plus que "
                + std::to_string(URLCommand::kMaxURLBytes),
            true);
        return "a URL of " + std::to_string(text.size()) + " bytes, more than "
            + std::to_string(URLCommand::kMaxURLBytes);
    }
    logLine(LogCategory::sync, "Commande URL reçue: " + url.absoluteString());
    // Comes before the dispatch below, so a refused command has no effect besides its log lines.
    if (auto refusal = command->refusal()) {
        DiagnosticLogger::shared().log(LogCategory::sync, "Commande URL refusée : " + *refusal, true);
        return refusal;
    }

    const std::string& word = command->command;
    if (word == "toggle") {
        toggleStreaming();
    } else if (isOneOf(word, {"start", "connect", "on", "play"})) {
        startStreamingIfIdle();
    } else if (isOneOf(word, {"stop", "disconnect", "off", "pause"})) {
        if (isStreamingOrStarting())
            stopStreaming(true);
    } else if (word == "mute") {
        // The toggle is reached only when the flag differs from what was asked, here and for
        // "unmute", so repeating either command changes nothing.
        if (!dsp_->isMuted.get())
            toggleMute(true);
    } else if (word == "unmute") {
        if (dsp_->isMuted.get())
            toggleMute(true);
    } else if (isOneOf(word, {"toggle-mute", "togglemute"})) {
        toggleMute(true);
    } else if (isOneOf(word, {"volume-up", "volumeup"})) {
        adjustVolume(standardVolumeStep, true);
    } else if (isOneOf(word, {"volume-down", "volumedown"})) {
        adjustVolume(-standardVolumeStep, true);
    } else if (word == "volume") {
        return handleVolumeCommand(*command);
    } else if (word == "balance") {
        return handleBalanceCommand(*command);
    } else if (word == "delay") {
        return handleDelayCommand(*command);
    } else if (word == "swap") {
        // The ids change sides first; a running stream is then started again so that it uses them,
        // while an idle coordinator stays idle.
        discovery_->swapLeftRight();
        if (isStreaming_.get())
            startStreaming(false);
    } else if (word == "source") {
        return handleSourceCommand(*command);
    } else if (isOneOf(word, {"test-left", "testleft"})) {
        triggerChannelTestSound(StereoChannelSide::left);
    } else if (isOneOf(word, {"test-right", "testright"})) {
        triggerChannelTestSound(StereoChannelSide::right);
    } else if (isOneOf(word, {"calibrate", "sync", "autosync"})) {
        startAcousticCalibration();
    } else if (isOneOf(word, {"measure-latency", "latency"})) {
        startLatencyMeasurement();
    } else if (word == "reset-isolation") {
        resetCalibrationIsolation();
    } else if (isOneOf(word, {"cancel-calibration", "cancel-sync", "stop-calibration"})) {
        cancelAcousticCalibration();
    } else if (isOneOf(word, {"status", "diagnostic", "dump-state"})) {
        requestStatus();
    } else if (isOneOf(word, {"settings", "preferences", "reglages"})) {
        // The handler is optional. Without one the command does nothing and is not reported as
        // ignored; the same holds for the intro below.
        if (onRequestOpenSettings_)
            onRequestOpenSettings_();
    } else if (isOneOf(word, {"intro", "replay-intro"})) {
        if (onRequestReplayIntro_)
            onRequestReplayIntro_();
    } else {
        // An empty word gets its own text, as quoting it as an unknown command would show only a
        // pair of quotes.
        return ignored(word.empty() ? std::string("no command") : "unknown command \"" + word + "\"");
    }
    return std::nullopt;
}

// An absolute value in percent comes first, then a relative "delta". The delta is also tried when
// the value is present but no number, so an unreadable value is reported only if no readable delta
// goes with it.
std::optional<std::string> StereoCoordinator::handleVolumeCommand(const URLCommand& command)
{
    const auto value = command.value();
    if (auto percent = numberOf(value)) {
        // Percent becomes a fraction and is held to 0 through 1: 35 gives 0.35, 150 gives 1.0 and
        // -20 gives 0.0.
        const double volume = std::max(std::min(*percent / 100.0, 1.0), 0.0);
        // Asking for an audible volume lifts mute: 30 percent on a muted output gives 0.3 with
        // mute off, while 0 percent sets mute further down.
        if (dsp_->isMuted.get() && volume > kVolumeUnmutesAbove)
            dsp_->isMuted.set(false);
        dsp_->masterVolume.set(static_cast<float>(volume));
        if (volume <= kVolumeMutesAtOrBelow)
            dsp_->isMuted.set(true);
        // Shown last, so the display reads the mute flag after both rules above have been applied.
        if (volumeDisplay_)
            volumeDisplay_->showVolumeHUD(static_cast<float>(volume), dsp_->isMuted.get());
        return std::nullopt;
    }
    const auto delta = command.parameter("delta");
    // In percent points like the value, so a delta of 5 is passed on as a step of 0.05 and -5 as
    // -0.05.
    if (auto step = numberOf(delta)) {
        adjustVolume(static_cast<float>(*step / 100.0), true);
        return std::nullopt;
    }
    // Without either, nothing was asked; a text that is no number is said, not taken for 0.
    if (value || delta)
        return ignored("volume: " + notANumber(value ? *value : *delta));
    // Reached only with neither parameter given.
    return std::nullopt;
}

// Accepts a word for the centre, a fraction from -1 to 1, or a percentage. A missing value means
// the centre and is no error.
std::optional<std::string> StereoCoordinator::handleBalanceCommand(const URLCommand& command)
{
    const auto value = command.value();
    if (!value || isOneOf(asciiLowercased(*value), {"center", "centre"})) {
        resetBalanceToCenter();
        return std::nullopt;
    }
    auto balance = parseURLNumber(*value);
    if (!balance)
        return ignored("balance: " + notANumber(*value));
    // Beyond 1 in size the number is taken as a percentage: 50 gives 0.5 and -30 gives -0.3, while
    // 1 stays 1.0, the end of the range. 250 becomes 2.5 and is then clamped to 1.0.
    if (std::abs(*balance) > 1.0)
        *balance /= 100.0;
    dsp_->balance.set(static_cast<float>(std::clamp(*balance, -1.0, 1.0)));
    return std::nullopt;
}

// Sets the delay in milliseconds. A missing value resets it, and so does a text such as "abc" that
// is no number.
std::optional<std::string> StereoCoordinator::handleDelayCommand(const URLCommand& command)
{
    auto value = command.value();
    // Lets a decimal comma through: "12,5" is read as 12.5.
    if (value)
        std::replace(value->begin(), value->end(), ',', '.');
    // "nan" and "inf" read as numbers elsewhere: neither a delay to set nor a text to reset for.
    if (value && isNonFiniteURLNumber(*value))
        return ignored("delay: \"" + *value + "\" is not a finite number");
    if (auto delay = numberOf(value)) {
        // Limited before the float, which holds no 1e40.
        const double limit = DSPProcessor::maxCustomDelayMs;
        dsp_->interSpeakerDelayMs.set(static_cast<float>(std::clamp(*delay, -limit, limit)));
    } else {
        resetInterSpeakerDelay();
    }
    return std::nullopt;
}

// Looks for "mode=all" first, then for an "app" parameter, then for the first plain argument. With
// none of them nothing is selected, and only a mode other than "all" is reported.
std::optional<std::string> StereoCoordinator::handleSourceCommand(const URLCommand& command)
{
    const auto mode = command.parameter("mode");
    if (mode && asciiLowercased(*mode) == "all") {
        processMonitor_->selectAllSystemAudio();
        return std::nullopt;
    }
    auto app = command.parameter("app");
    if (!app && !command.arguments.empty())
        app = command.arguments.front();
    if (!app)
        return mode ? std::optional(ignored("source: unknown mode \"" + *mode + "\"")) : std::nullopt;
    if (asciiLowercased(*app) == "all") {
        processMonitor_->selectAllSystemAudio();
        return std::nullopt;
    }
    // Done before the list is read, so the match runs against the applications as they are now,
    // not as last seen.
    processMonitor_->refreshAudioProcessesImmediately(true);
    const auto& apps = processMonitor_->visibleApps().get();
    // The id must match whole, the display name only in part, both in any case. The first entry
    // that meets either test wins, so list order decides between several matches.
    auto match = std::find_if(apps.begin(), apps.end(), [&](const AudioRoutableApp& candidate) {
        return caseInsensitiveEquals(candidate.id, *app) || caseInsensitiveContains(candidate.displayName, *app);
    });
    // An application that does not run yet can still be chosen by its bundle id.
    processMonitor_->selectOnly(match != apps.end() ? match->id : *app);
    return std::nullopt;
}

// The order matters: the flag is cleared and the process list refreshed before the routing is
// applied, which then works from the current targets.
void StereoCoordinator::resetCalibrationIsolation()
{
    capture_->setCalibrationIsolationActive(false);
    processMonitor_->refreshAudioProcessesImmediately(true);
    capture_->applyRoutingConfiguration(
        processMonitor_->routingMode().get(), processMonitor_->currentTargetProcessObjectIDs());
    logLine(LogCategory::sync, "Isolation calibration forcée à false via URL.");
}

void StereoCoordinator::requestStatus()
{
    // A burst of status commands would otherwise keep the main thread building snapshots that
    // only the last file shows; the pending build shows the newest state.
    if (statusPending_)
        return;
    statusPending_ = true;
    // The flag drops before the build, so a request made during the build gets one of its own
    // instead of being lost.
    postToMain(weak_from_this(), [](StereoCoordinator& self) {
        self.statusPending_ = false;
        self.writeStatus();
    });
}

// Writes the snapshot file if a diagnostics source is set, then one summary line to the log
// whether or not the file could be made.
void StereoCoordinator::writeStatus()
{
    if (diagnostics_) {
        // The writer logs its own failures; a snapshot that cannot be made leaves the older file.
        if (auto json = diagnostics_->makeSnapshotJSON(*this))
            statusFile_.write(*json);
        else
            DiagnosticLogger::shared().log(LogCategory::sync,
                "Fichier d'état non écrit : " + json.error().message, true);
    }
    const auto [left, right] = dsp_->readMeterLevels();
    std::string targets = "[";
    for (const auto id : processMonitor_->currentTargetProcessObjectIDs()) {
        // Longer than the opening bracket means an id is already there, so separators fall only
        // between ids: "[]", "[12]", "[12, 34]".
        if (targets.size() > 1)
            targets += ", ";
        targets += std::to_string(id);
    }
    targets += "]";
    logLine(LogCategory::sync,
        "Tandrel status: VU L=" + fixedText(left, 3) + " R=" + fixedText(right, 3)
            + ", stream=" + (isStreaming_.get() ? "true" : "false")
            + ", iso=" + (capture_->isCalibrationIsolationActive() ? "true" : "false")
            + ", mode=" + (processMonitor_->routingMode().get() == AudioRoutingMode::selectedApps ? "selected" : "all")
            + ", targets=" + targets);
}

} // namespace tandrel
