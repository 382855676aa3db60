/*
 * Gathers the coordinator's state, the host facts and the logger's entries into one
 * DiagnosticSnapshot and sends texts made from it to the clipboard, a file or a mail client. The
 * JSON and Markdown paths start at makeSnapshot; the e-mail path takes a snapshot only when logs
 * are requested. The helpers before it turn live objects into plain strings and values, so the
 * text builders never touch the coordinator. The public actions build their text first, then hand
 * it over, then log the outcome.
 */
#include "diagnostics/DiagnosticReportGenerator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/CaptureControl.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "diagnostics/GraphemeCount.h"
#include "diagnostics/SupportContact.h"
#include "diagnostics/SupportMailURL.h"
#include "platform/file/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tandrel {

namespace {

using Snapshot = DiagnosticSnapshot;

// These two go into each snapshot as fixed values; they are not read from the capture engine.
constexpr double kTargetSampleRateHz = 44100;
constexpr std::int64_t kQuantumFrames = 352;
// Both limits keep the end of the logger's list and drop its beginning.
constexpr std::size_t kRecentErrorCount = 25;
constexpr std::size_t kRecentLogCount = 80;

// "2026-12-12T19:20:31.123Z": UTC, milliseconds truncated.
std::string iso8601(WallTime time)
{
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(since);
    auto millis = duration_cast<milliseconds>(since - seconds).count();
    // One millisecond before the epoch gives 0 seconds and -1 ms; the adjustment makes that -1 s
    // and 999 ms, printed as 1969-12-31T23:59:59.999Z. Without it the field would show a minus
    // sign.
    if (millis < 0) { // before 1970: floor, not toward zero
        seconds -= std::chrono::seconds(1);
        millis += 1000;
    }
    const std::time_t whole = seconds.count();
    std::tm utc {};
    ::gmtime_r(&whole, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

// "Tandrel_Diagnostic_2026-12-12_20-31-05.md", in local time.
std::string proposedReportFileName(WallTime time)
{
    const std::time_t whole = std::chrono::system_clock::to_time_t(time);
    std::tm local {};
    ::localtime_r(&whole, &local);
    char text[64];
    // The name resolves to one second, so two exports within the same second propose the same
    // name.
    std::strftime(text, sizeof text, "Tandrel_Diagnostic_%Y-%m-%d_%H-%M-%S.md", &local);
    return text;
}

// Tests the alternatives one by one; a state that matches none of the three is reported as
// "disconnected".
std::string topologyDescription(const StreamTopologyState& state)
{
    if (const auto* s = state.as<StreamTopologyState::Stereo>())
        return "stereo(L=" + s->leftName + ", R=" + s->rightName + ")";
    if (const auto* m = state.as<StreamTopologyState::MonoFallback>())
        return "monoFallback(active=" + m->activeRole + ":" + m->activeName + ", missing=" + m->missingRole + ")";
    if (const auto* t = state.as<StreamTopologyState::StandbyExternalTakeover>())
        return "standbyExternalTakeover(speaker=" + t->speakerName + ", detail=" + t->detail + ")";
    return "disconnected";
}

// Gives one line per app, such as "Music (some.id) [playing=true, running=true, objs=2]", where
// objs is the number of process objects, not their IDs.
std::string visibleAppLine(const AudioRoutableApp& app)
{
    return app.displayName + " (" + app.id + ") [playing=" + (app.isPlayingOutputNow ? "true" : "false")
        + ", running=" + (app.isProcessRunning ? "true" : "false")
        + ", objs=" + std::to_string(app.processObjectIDs.size()) + "]";
}

// Without a speaker, the name, transport, device UID, address and port keep their defaults, while
// the configured ID, connection flag and counters are still recorded. A speaker that is configured
// but not found therefore stays recognisable in the report.
Snapshot::SpeakerEndpointSnapshot endpoint(std::string role, std::optional<std::string> configuredID,
                                           const std::optional<AirPlaySpeaker>& speaker, bool isConnected,
                                           int ntpExchanges, int retransmits)
{
    Snapshot::SpeakerEndpointSnapshot e { .role = std::move(role), .configuredID = std::move(configuredID) };
    if (speaker) {
        e.displayName = speaker->displayName();
        e.transportKind = speaker->transportShortLabel();
        e.coreAudioDeviceUID = speaker->coreAudioDeviceUID;
        e.ipv4Address = speaker->ipv4Address;
        e.raopPort = speaker->port;
    }
    e.isConnected = isConnected;
    e.ntpExchanges = ntpExchanges;
    e.retransmits = retransmits;
    return e;
}

Snapshot::LogLineSnapshot logLine(const LogEntry& entry)
{
    return { entry.formattedTime, std::string(rawValue(entry.category)), entry.isError, entry.message };
}

} // namespace

DiagnosticReportGenerator::DiagnosticReportGenerator(std::shared_ptr<DiagnosticHostInfo> host)
    : DiagnosticReportGenerator(std::move(host), DiagnosticLogger::shared())
{
}

// The logger is held by reference and must outlive the generator; the host is shared.
DiagnosticReportGenerator::DiagnosticReportGenerator(std::shared_ptr<DiagnosticHostInfo> host, DiagnosticLogger& logger)
    : host_(std::move(host)), logger_(logger)
{
}

// Reads one area after another into local parts and joins them at the end. The parts are filled by
// position, so the order of the values must follow the fields of each snapshot type; two
// neighbours of the same type could be swapped and still compile.
DiagnosticSnapshot DiagnosticReportGenerator::makeSnapshot(const StereoCoordinator& coordinator) const
{
    Snapshot::SystemEnvironment environment {
        iso8601(host_->now()),
        host_->osVersion(),
        host_->bundleIdentifier().value_or(std::string(fallbackBundleIdentifier)),
        host_->bundlePath(),
        host_->processID(),
        coordinator.launchAtLogin(),
        coordinator.autoConnectOnLaunch(),
        coordinator.autoResumeWithAssociatedApp(),
        coordinator.linkHardwareVolumeKeys(),
        coordinator.enableNotifications(),
    };

    const auto& capture = coordinator.capture();
    const auto& monitor = coordinator.processMonitor();
    const auto& selected = monitor.selectedBundleIDs().get();
    std::vector<std::string> activeApps;
    for (const auto& app : monitor.visibleApps().get())
        activeApps.push_back(visibleAppLine(app));
    Snapshot::CoreAudioSnapshot coreAudio {
        capture.isCapturing(),
        capture.nativeSampleRate(),
        kTargetSampleRateHz,
        kQuantumFrames,
        capture.muteLocalSpeakersWhenStreaming(),
        std::string(rawValue(capture.testSignalMode().get())),
        std::string(rawValue(monitor.routingMode().get())),
        monitor.singleAudioSourceMode(),
        monitor.rememberSourceSelection(),
        std::vector<std::string>(selected.begin(), selected.end()), // a std::set: already ascending
        std::move(activeApps),
        static_cast<std::int64_t>(monitor.currentTargetProcessObjectIDs().size()),
    };

    // The DSP is dereferenced without a check, so the coordinator must have one when a snapshot is
    // taken.
    const auto& dsp = *coordinator.dsp();
    // The latency is worked out for the delay set at this moment, the same setting that the DSP
    // part reports beside it.
    const double totalLatencyMs =
        coordinator.latencyReport(dsp.interSpeakerDelayMs.get()).totalAudioLatencyMs;
    const StreamAudioQualitySummary quality = coordinator.streamQualitySummary();
    const std::string streamQualitySummary = quality.headlineTitle + " \u2014 " + quality.formatDetail;

    // Volume is stored as a whole percentage: the factor is multiplied by 100 and rounded, so
    // 0.375 becomes 38. The pan-law gains pass through storablePanLawDB first, while the other
    // numbers go in as read.
    Snapshot::DSPSnapshot dspSnapshot {
        std::string(rawValue(dsp.outputMode.get())),
        std::string(rawValue(coordinator.singleSpeakerMode().get())),
        static_cast<std::int64_t>(std::round(static_cast<double>(dsp.masterVolume.get()) * 100.0)),
        dsp.raopVolumeDB(),
        dsp.isMuted,
        dsp.balance,
        dsp.interSpeakerDelayMs,
        totalLatencyMs,
        streamQualitySummary,
        Snapshot::storablePanLawDB(dsp.panLawLeftDB()),
        Snapshot::storablePanLawDB(dsp.panLawRightDB()),
        dsp.leftMeterLevel(), // each takes the meter lock once
        dsp.rightMeterLevel(),
    };

    const auto& discovery = coordinator.discovery();
    // When discovery has no current left speaker, the one cached under the configured ID stands
    // in, so its name and address can still be reported. The right side works the same way.
    auto left = discovery.leftSpeaker();
    if (!left)
        left = discovery.cachedSpeaker(discovery.leftSpeakerID().get());
    auto right = discovery.rightSpeaker();
    if (!right)
        right = discovery.cachedSpeaker(discovery.rightSpeakerID().get());

    const auto& transmitter = coordinator.transmitter();
    // Telemetry is taken once, so the packet figures and the exchange and retransmit counts of
    // both sides come from a single reading.
    const auto telemetry = transmitter.telemetry();
    // The connection flag comes from the transmitter and not from discovery, so a speaker taken
    // from the cache is not reported as connected merely because its details are known.
    auto leftEndpoint = endpoint("Left (L)", discovery.leftSpeakerID().get(), left, transmitter.isLeftConnected(),
                                 telemetry.ntpExchangesLeft, telemetry.retransmitsLeft);
    auto rightEndpoint = endpoint("Right (R)", discovery.rightSpeakerID().get(), right, transmitter.isRightConnected(),
                                  telemetry.ntpExchangesRight, telemetry.retransmitsRight);

    Snapshot::AirPlaySnapshot airPlay {
        coordinator.isStreaming(),
        coordinator.isConnecting(),
        topologyDescription(coordinator.topologyState()),
        telemetry.packetsSent,
        telemetry.currentRTPTimestamp,
        telemetry.bufferLatencyMs,
        transmitter.lastError().get(),
        static_cast<std::int64_t>(discovery.speakers().get().size()),
        std::move(leftEndpoint),
        std::move(rightEndpoint),
    };

    // Both loops below walk the logger's entries, so nothing should be logged until they are done:
    // a new entry could change the list under them.
    const auto& entries = logger_.entries().get();
    std::vector<Snapshot::LogLineSnapshot> errors;
    // Errors are picked from the whole log, not just its last 80 lines, so an error that has
    // dropped out of the recent lines can still be reported.
    for (const auto& entry : entries)
        if (entry.isError)
            errors.push_back(logLine(entry));
    // With 30 errors the first 5 are erased and the last 25 stay in their order.
    if (errors.size() > kRecentErrorCount)
        errors.erase(errors.begin(), errors.end() - kRecentErrorCount);
    std::vector<Snapshot::LogLineSnapshot> recent;
    // The minimum keeps the start inside the list: 200 entries start at index 120, 10 entries at
    // index 0. An error among these lines appears in both lists.
    for (auto it = entries.end() - static_cast<std::ptrdiff_t>(std::min(entries.size(), kRecentLogCount));
         it != entries.end(); ++it)
        recent.push_back(logLine(*it));

    return { std::move(environment), std::move(coreAudio), std::move(dspSnapshot),
             std::move(airPlay),     std::move(errors),    std::move(recent) };
}

// Hands an encoding failure to the caller, whereas reportJSON logs it and carries on.
Result<std::string> DiagnosticReportGenerator::makeSnapshotJSON(const StereoCoordinator& coordinator) const
{
    return encodeJSON(makeSnapshot(coordinator));
}

std::string DiagnosticReportGenerator::reportJSON(const DiagnosticSnapshot& snapshot) const
{
    auto json = encodeJSON(snapshot);
    if (json.ok())
        return std::move(json).value();
    // The snapshot is already taken here, so this error line can only show up in a later one.
    logger_.log(LogCategory::sync, "Diagnostic snapshot left out of the report: " + json.error().message, true);
    // An empty object keeps the report's JSON block parseable while the readable sections still
    // carry the values.
    return "{}";
}

std::string DiagnosticReportGenerator::generateMarkdownAndJSONReport(const StereoCoordinator& coordinator) const
{
    // One snapshot feeds both the readable sections and the JSON, so their values agree. Taking a
    // second one for the JSON could show meters or counters that have moved on.
    const auto snapshot = makeSnapshot(coordinator);
    return markdownReport(snapshot, coordinator.statusBanner().get(), reportJSON(snapshot));
}

std::string DiagnosticReportGenerator::generateSupportEmailBody(const StereoCoordinator& coordinator,
                                                                const SupportEmailRequest& request) const
{
    // Stays empty when logs are not requested; the coordinator is then asked for nothing but its
    // status banner.
    std::optional<DiagnosticSnapshot> snapshot;
    if (request.includeLogs)
        snapshot = makeSnapshot(coordinator);
    return supportEmailBody(request, snapshot, coordinator.statusBanner().get());
}

std::string DiagnosticReportGenerator::copyReportToClipboard(const StereoCoordinator& coordinator,
                                                             Clipboard& clipboard) const
{
    auto report = generateMarkdownAndJSONReport(coordinator);
    clipboard.setText(report);
    // The length counts graphemes, so an accented letter made of several bytes or code points
    // counts once.
    logger_.log(LogCategory::sync,
                "Full diagnostic report copied to clipboard (" + std::to_string(graphemeCount(report)) + " characters).");
    return report;
}

void DiagnosticReportGenerator::exportReportToFile(const StereoCoordinator& coordinator, SaveDialog& dialog,
                                                   AppActivator& activator) const
{
    const auto report = generateMarkdownAndJSONReport(coordinator);
    activator.activate();
    // The clock is read again for the file name, which is in local time, so it can differ from the
    // report's own UTC timestamp.
    const auto path = dialog.run({ "Export Tandrel Diagnostic Report",
                                   proposedReportFileName(host_->now()),
                                   { { "Text", { "*.md", "*.txt" } }, { "JSON", { "*.json" } } } });
    // No path or an empty one ends the export without writing or logging anything.
    if (!path || path->empty())
        return;
    if (auto written = writeFileAtomically(*path, report); !written)
        logger_.log(LogCategory::sync, "Erreur lors de l'export du rapport: " + written.error().message, true);
    else
        logger_.log(LogCategory::sync, "Rapport de diagnostic exporté vers " + path->string());
}

void DiagnosticReportGenerator::openSupportEmailClient(const StereoCoordinator& coordinator,
                                                       const SupportEmailRequest& request, Clipboard& clipboard,
                                                       UrlOpener& opener, std::function<void(bool opened)> completion) const
{
    const auto body = generateSupportEmailBody(coordinator, request);
    // Copying comes before the length check and the opener, so the user can still paste the
    // message when the URL is too long or no client opens.
    clipboard.setText(body);
    const auto url = supportMailURL(supportContact().email, supportEmailSubject(request.isBugReport), body);
    // Measures the finished URL, not the body. On this path completion runs before the method
    // returns, so callers must be ready for an immediate answer; it must also hold a callable,
    // since it is called unconditionally.
    if (url.size() > maxMailURLBytes) {
        logger_.log(LogCategory::sync,
                    "Support e-mail too long for the mail client (" + std::to_string(url.size())
                        + " bytes); the message is on the clipboard.",
                    true);
        completion(false);
        return;
    }
    // Built now because the request is only borrowed and may be gone when the opener answers; the
    // callback keeps its own copy of the text.
    const std::string line = std::string("Opening mail client for support (")
        + (request.isBugReport ? "Bug" : "Suggestion") + ", logs=" + (request.includeLogs ? "true" : "false") + ").";
    // The callback uses this for the logger, so the generator must stay alive until the opener has
    // answered. The outcome is logged before completion runs.
    opener.open(url, [this, line, completion = std::move(completion)](bool opened) {
        if (opened)
            logger_.log(LogCategory::sync, line);
        else
            logger_.log(LogCategory::sync, "No mail client could be opened for support.", true);
        completion(opened);
    });
}

} // namespace tandrel
