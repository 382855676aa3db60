#pragma once

#include "core/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// One picture of the running system: settings, capture and routing, DSP, the stream with its two
// endpoints and the newest log lines. A plain value, safe to copy and read on any thread; built
// on the main thread by DiagnosticReportGenerator::makeSnapshot. Fields are in the order of the
// aggregate initialisers that build them.
struct DiagnosticSnapshot {
    struct SystemEnvironment {
        std::string timestampISO8601;
        std::string macOSVersion; // the operating system's version text; the key keeps its name
        std::string bundleIdentifier;
        std::string bundlePath;
        std::int32_t processID = 0;
        bool launchAtLoginEnabled = false;
        bool autoConnectOnLaunch = false;
        bool autoResumeWithAssociatedApp = false;
        bool linkVolumeKeysEnabled = false;
        bool notificationsEnabled = false;
    };

    struct CoreAudioSnapshot {
        bool isCapturing = false;
        double nativeSampleRateHz = 0;
        double targetSampleRateHz = 0;
        std::int64_t quantumFrames = 0;
        bool muteLocalSpeakersWhenStreaming = false;
        std::string testSignalMode;
        std::string routingMode;
        bool singleAudioSourceMode = false;
        bool rememberSourceSelection = false;
        std::vector<std::string> selectedBundleIDs;
        std::vector<std::string> activeVisibleApps;
        std::int64_t targetProcessObjectIDCount = 0;
    };

    struct DSPSnapshot {
        std::string outputMode;
        std::string singleSpeakerMode;
        std::int64_t masterVolumePercent = 0;
        float raopVolumeDB = 0;
        bool isMuted = false;
        float balance = 0;
        float interSpeakerDelayMs = 0;
        double totalLatencyMs = 0;
        std::string streamQualitySummary;
        float panLawLeftDB = 0;
        float panLawRightDB = 0;
        float leftMeterLevel = 0;
        float rightMeterLevel = 0;
    };

    struct SpeakerEndpointSnapshot {
        std::string role;
        std::optional<std::string> configuredID {};
        std::optional<std::string> displayName {};
        std::optional<std::string> transportKind {};
        std::optional<std::string> coreAudioDeviceUID {};
        std::optional<std::string> ipv4Address {};
        std::optional<std::uint16_t> raopPort {};
        bool isConnected = false;
        std::int64_t ntpExchanges = 0;
        std::int64_t retransmits = 0;

        // One-line address: the device UID of a local output, else "address:port", else the
        // transport label, else "-".
        std::string endpointSummary() const;
    };

    struct AirPlaySnapshot {
        bool isStreaming = false;
        bool isConnecting = false;
        std::string topologyDescription;
        std::uint64_t packetsSent = 0;
        std::uint32_t currentRTPTimestamp = 0;
        double bufferLatencyMs = 0;
        std::optional<std::string> lastError {};
        std::int64_t discoveredSpeakersCount = 0;
        SpeakerEndpointSnapshot leftSpeaker;
        SpeakerEndpointSnapshot rightSpeaker;
    };

    struct LogLineSnapshot {
        std::string time;
        std::string category;
        bool isError = false;
        std::string message;
    };

    SystemEnvironment environment;
    CoreAudioSnapshot coreAudio;
    DSPSnapshot dsp;
    AirPlaySnapshot airPlay;
    std::vector<LogLineSnapshot> recentErrors; // oldest first, at most 25
    std::vector<LogLineSnapshot> recentLogs;   // oldest first, at most 80

    // The silence floor stored for a pan-law gain of minus infinity (a side silenced by the
    // balance at either end), so that the snapshot stays encodable.
    static constexpr float silencedPanLawDB = -144.0f;
    static float storablePanLawDB(float db);
};

// Error::code of a snapshot that cannot be encoded (domain "DiagnosticSnapshot").
enum class DiagnosticSnapshotError {
    nonFiniteNumber = 1, // the message names the field, e.g. "dsp.balance"
};

// The JSON document of the status file and of the reports: pretty-printed, keys sorted bytewise
// at every level, absent optionals left out (never null), every "/" written "\/", Float fields
// from their shortest float text, bytes that are not UTF-8 replaced by U+FFFD. Fails as a whole,
// naming the field, when any number is not finite.
Result<std::string> encodeJSON(const DiagnosticSnapshot& snapshot);

} // namespace tandrel
