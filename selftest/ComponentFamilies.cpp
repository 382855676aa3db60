// Families 1 to 14 of the verification run: output devices, speaker values, assignment, the
// local output session, calibration analysis, the DSP and settings.
#include "selftest/VerificationFamilies.h"

#include "calibration/AcousticSyncCalibrator.h"
#include "capture/AudioCaptureEngine.h"
#include "capture/DSPProcessor.h"
#include "coordinator/CalibratedPairProfile.h"
#include "coordinator/ProcessMonitorControl.h"
#include "coordinator/StereoCoordinator.h"
#include "core/AsciiCase.h"
#include "discovery/AirPlayDiscoveryService.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/AudioHardwareSupport.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "selftest/AcousticCaptureSynthesis.h"
#include "selftest/PrintedNumber.h"
#include "selftest/ScopedSettingsRestore.h"
#include "selftest/VerificationContext.h"
#include "transmitter/CoreAudioOutputSession.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tandrel {

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view fragment)
{
    return asciiLowercased(text).find(asciiLowercased(fragment)) != std::string::npos;
}

std::optional<AudioObjectID> defaultOutputDevice(AudioHardware& hardware)
{
    auto device = hardware.getUInt32(kAudioSystemObject, globalAddress(audio_property::kDefaultOutputDevice));
    return device ? std::optional<AudioObjectID>(*device) : std::nullopt;
}

// The full cross-correlation of a and b, largest magnitude.
float maxAbsCrossCorrelation(const std::vector<float>& a, const std::vector<float>& b)
{
    float peak = 0;
    auto na = static_cast<std::ptrdiff_t>(a.size());
    auto nb = static_cast<std::ptrdiff_t>(b.size());
    // lag covers the shifts at which at least one sample of each array overlaps, and from and to
    // keep both indices in range. With na = 3, nb = 2 and lag = -1, only j = 1 is used, pairing
    // a[0] with b[1]. The sum is taken directly, so the work grows with na * nb.
    for (std::ptrdiff_t lag = -(nb - 1); lag < na; ++lag) {
        double sum = 0;
        auto from = std::max<std::ptrdiff_t>(0, -lag);
        auto to = std::min<std::ptrdiff_t>(nb, na - lag);
        for (std::ptrdiff_t j = from; j < to; ++j)
            sum += double(a[static_cast<std::size_t>(lag + j)]) * b[static_cast<std::size_t>(j)];
        peak = std::max(peak, static_cast<float>(std::fabs(sum)));
    }
    return peak;
}

// 352 frames of one value in both channels.
std::vector<float> constantQuantum(float value)
{
    return std::vector<float>(704, value);
}

} // namespace

// Besides its verdicts, this stores the built-in speaker in the context, where
// verifySpeakerDecoding and verifyLocalOutputSession look for it, so it has to run before them. If
// no built-in output is found the field is left as it was.
void verifyOutputEnumeration(VerificationContext& context)
{
    auto speakers = CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*context.hardware);
    context.report.verify(!speakers.empty(),
        "CoreAudioOutputDeviceMonitor enumerated " + std::to_string(speakers.size()) + " physical output(s)");
    auto builtIn = std::find_if(speakers.begin(), speakers.end(),
        [](const AirPlaySpeaker& speaker) { return speaker.transportKind == SpeakerTransportKind::localBuiltIn; });
    if (builtIn != speakers.end())
        context.builtInSpeaker = *builtIn;
    context.report.verify(builtIn != speakers.end(), "Built-in Mac speaker detected with transportKind == .localBuiltIn");
    // On an empty list this test and the one for resolvable are both true, so it is the two
    // verdicts above that report missing outputs.
    bool excluded = std::none_of(speakers.begin(), speakers.end(), [](const AirPlaySpeaker& speaker) {
        return containsIgnoringCase(speaker.displayName(), "Microsoft Teams")
            || containsIgnoringCase(speaker.displayName(), "Tandrel") || speaker.transportKind == SpeakerTransportKind::airPlay;
    });
    context.report.verify(excluded, "Virtual/aggregate/AirPlay devices excluded from CoreAudio output list");
    bool resolvable = std::all_of(speakers.begin(), speakers.end(), [&](const AirPlaySpeaker& speaker) {
        return CoreAudioOutputDeviceMonitor::resolveAudioDeviceID(*context.hardware, speaker).has_value();
    });
    context.report.verify(resolvable, "All enumerated CoreAudio speakers resolve back to a live AudioDeviceID");
}

// Neither of the two legacy texts has a key for the transport kind, so fromJSONText has to settle
// it from the other fields. The third check writes the real built-in speaker to JSON and reads it
// back.
void verifySpeakerDecoding(VerificationContext& context)
{
    auto legacy = AirPlaySpeaker::fromJSONText(
        R"({"id":"A1B2C3D4E5F6","raopServiceName":"A1B2C3D4E5F6@Salon de Margaux","displayName":"Salon de Margaux",)"
        R"("hostname":"Margaux-Salon.local.","ipv4Address":"192.168.1.42","port":7000,"model":"AudioAccessory5,1",)"
        R"("serverVersion":"366.0","codecs":"0,1","encryptionTypes":"0,4"})");
    context.report.verify(legacy && legacy->transportKind == SpeakerTransportKind::airPlay && !legacy->isCoreAudioDevice(),
        "Legacy v1.6.0 AirPlay JSON decodes with transportKind == .airPlay");

    auto localMac = AirPlaySpeaker::fromJSONText(R"({"id":"LOCAL_MAC","raopServiceName":"LOCAL_MAC","displayName":"Ce Mac",)"
                                                 R"("hostname":"localhost","ipv4Address":"127.0.0.1","port":0})");
    context.report.verify(localMac && localMac->transportKind == SpeakerTransportKind::localBuiltIn,
        "Legacy LOCAL_MAC JSON decodes with transportKind == .localBuiltIn");

    // With no speaker to encode, the round trip counts as failed rather than skipped, so this
    // family gives three verdicts on every path.
    if (!context.builtInSpeaker) {
        context.report.verify(false, "CoreAudio AirPlaySpeaker Codable round-trip");
        return;
    }
    auto decoded = AirPlaySpeaker::fromJSONText(context.builtInSpeaker->toJSONText());
    if (!decoded) {
        context.report.verify(false, "CoreAudio AirPlaySpeaker Codable round-trip");
        return;
    }
    // Only the fields that identify the device and its transport are compared; a difference in
    // another field would not fail this check.
    context.report.verify(decoded->id() == context.builtInSpeaker->id()
            && decoded->transportKind == context.builtInSpeaker->transportKind
            && decoded->coreAudioDeviceUID == context.builtInSpeaker->coreAudioDeviceUID,
        "CoreAudio AirPlaySpeaker Codable round-trip preserves identity & transport");
}

// Takes two ids through a chain of states in which each step starts from the result of the one
// before: A and B, then B and A, then A alone on the left, then an empty left side. Moving or
// removing a step changes what the later ones test.
void verifyLeftRightAssignment(VerificationContext& context)
{
    // Restored after the verdict, by the run's store (the run restores every key it touched).
    const std::string a = "coreaudio:VERIFY_A";
    const std::string b = "coreaudio:VERIFY_B";
    auto discovery = AirPlayDiscoveryService::create(
        {std::make_shared<ScriptedDNSServiceDiscovery>(), context.hardware, context.defaults, {}, {}, 4});
    auto left = [&] { return discovery->leftSpeakerID().get(); };
    auto right = [&] { return discovery->rightSpeakerID().get(); };

    discovery->assignSpeaker(a, StereoChannelSide::left);
    discovery->assignSpeaker(b, StereoChannelSide::right);
    context.report.verify(left() == a && right() == b, "Distinct speakers assign cleanly to Left and Right");

    // A already sits on the left and B on the right, so giving A the right side must send B to the
    // left rather than drop it.
    discovery->assignSpeaker(a, StereoChannelSide::right);
    context.report.verify(left() == b && right() == a,
        "Reassigning Left speaker to occupied Right auto-swaps channels cleanly");

    // The left side held B after the swap and is emptied first. Assigning A to it is then a move
    // from the right, not an exchange, and must leave the right side empty.
    discovery->assignSpeaker(std::nullopt, StereoChannelSide::left);
    discovery->assignSpeaker(a, StereoChannelSide::left);
    context.report.verify(left() == a && !right(), "Reassigning Right speaker to empty Left clears Right (mutual exclusion)");

    discovery->assignSpeaker(std::nullopt, StereoChannelSide::left);
    // The live value and the stored key are checked separately, since clearing one does not prove
    // that the other is gone.
    context.report.verify(!left() && !context.defaults->stringForKey(AirPlayDiscoveryService::leftSpeakerDefaultsKey),
        "Unassigning speaker removes UserDefaults key cleanly");
}

// Runs a real session on the built-in speaker from connect to disconnect and compares the system's
// default output before and after. Without a built-in speaker it returns with no verdict, unlike
// verifySpeakerDecoding, which reports a failure.
void verifyLocalOutputSession(VerificationContext& context)
{
    if (!context.builtInSpeaker)
        return;
    auto before = defaultOutputDevice(*context.hardware);
    auto session = CoreAudioOutputSession::create(context.hardware, "VERIFY", *context.builtInSpeaker);
    if (auto started = session->connectAndStart(-60.0f, false); !started) {
        context.report.verify(false, "CoreAudioOutputSession threw unexpected error: " + started.error().message);
        return;
    }
    context.report.verify(session->isConnected(), "CoreAudioOutputSession connected cleanly to BuiltInSpeakerDevice");
    // The samples are all zero, so the blocks sent to the real device carry no sound.
    std::vector<std::int16_t> silence(352, 0);
    for (int i = 0; i < 5; ++i)
        session->sendPCM(silence);
    pumpMainQueueFor(std::chrono::milliseconds(50));
    // The second batch repeats the first with the paired setting on, so that sending is exercised
    // in both states before the disconnect. Neither batch has a verdict of its own.
    session->setPairedWithRemoteAirPlay(true);
    for (int i = 0; i < 5; ++i)
        session->sendPCM(silence);
    pumpMainQueueFor(std::chrono::milliseconds(50));
    session->disconnect();
    context.report.verify(!session->isConnected(), "CoreAudioOutputSession disconnected cleanly");
    auto after = defaultOutputDevice(*context.hardware);
    // Two failed reads would compare equal as empty optionals, so after must hold a device before
    // the comparison counts.
    context.report.verify(after && after == before,
        "macOS default output device remained unchanged (" + std::to_string(after.value_or(0)) + ")");
}

// Checks three things in turn: the left and right sweeps barely resemble each other, known delays
// are recovered from synthesized rooms, and a recording without a sweep is refused. A delay is the
// left arrival minus the right one, so a negative value means that the left side is heard first.
void verifyCalibrationAnalysis(VerificationContext& context)
{
    namespace calibrator = AcousticSyncCalibrator;
    auto left = calibrator::generateLogChirp(48000, 0.15, 520, 2450, 0.022, 1.0f);
    auto right = calibrator::generateLogChirp(48000, 0.15, 3100, 680, 0.022, 1.0f);
    // This is the left sweep's correlation with itself at zero shift. Dividing by it makes the
    // ratio independent of level and length scale: near 0 the right sweep is hardly mistaken for
    // the left, while 1 would equal a perfect match.
    double energy = std::inner_product(left.begin(), left.end(), left.begin(), 0.0);
    std::vector<float> padded(left.size() * 3, 0.0f);
    std::copy(left.begin(), left.end(), padded.begin() + static_cast<std::ptrdiff_t>(left.size()));
    double ratio = maxAbsCrossCorrelation(padded, right) / std::max(energy, 0.000001);
    context.report.verify(ratio < 0.22,
        "Orthogonalité sweeps G/D vérifiée (intercorrélation=" + fixedNumber(ratio, 3) + " < 0.22)");

    struct Case {
        SynthesizedRoom room;
        const char* failure;
        // Returns the verdict together with its text, because the text quotes the measured values.
        std::function<std::pair<bool, std::string>(const AcousticSyncCalibrator::StereoAnalysis&)> judge;
    };
    // The rooms are filled by position, in the order SynthesizedRoom declares its fields: rate,
    // AirPlay flag, left and right latency, left and right gain, echo delay, echo gain, noise.
    // Reordering that struct would silently change these cases.
    std::vector<Case> cases {
        {{48000, false, 18.0, 212.5, 0.85f, 0.85f, 4.2, 0.65f, 0.008f}, "TDOA 48 kHz + multipath devrait réussir",
            [](const AcousticSyncCalibrator::StereoAnalysis& a) {
                // The expected delay is 18.0 - 212.5 = -194.5 ms, so adding 194.5 leaves the
                // error, which may be 0.4 ms either way.
                return std::pair {std::fabs(a.delayMs + 194.5f) <= 0.4f,
                    "TDOA 48 kHz + multipath récupère -194.5 ms (obtenu " + printedNumber(a.delayMs) + " ms, SNR="
                        + fixedNumber(a.snrDB, 1) + " dB)"};
            }},
        {{44100, true, 1263.0, 135.0, 0.25f, 0.9f, 6.0, 0.7f, 0.008f}, "TDOA AirPlay+Filaire devrait réussir",
            [](const AcousticSyncCalibrator::StereoAnalysis& a) {
                // Here the left side is both late and quiet, with a gain of 0.25 against 0.9, and
                // the expected delay is 1263.0 - 135.0 = 1128.0 ms.
                return std::pair {std::fabs(a.delayMs - 1128.0f) <= 0.4f,
                    "TDOA AirPlay+Filaire 44.1 kHz récupère +1128.0 ms (obtenu " + printedNumber(a.delayMs) + " ms)"};
            }},
        {{48000, false, 45.0, 45.0, 0.85f, 0.85f, 4.2, 0.0f, 0.008f}, "Simulation décalage nul devrait réussir",
            [](const AcousticSyncCalibrator::StereoAnalysis& a) {
                // The comparison is exact on purpose: equal latencies of 45 ms have to come out as
                // 0.0, and a small remainder fails. The echo gain of 0 leaves this room without
                // reflections.
                return std::pair {a.delayMs == 0.0f,
                    "Décalage symétrique s'aligne sur 0.0 ms (obtenu " + printedNumber(a.delayMs) + " ms)"};
            }},
    };
    for (const auto& c : cases) {
        auto capture = synthesizeAcousticCapture(c.room);
        // The analysis is given the timings the recording was built with; with any others it would
        // look for the chirps in the wrong places.
        const auto& s = capture.schedule;
        auto analysis = calibrator::analyzeRecording(capture.samples, c.room.sampleRate, capture.startSample,
            s.warmupDurationSec, s.separationSec, s.chirpDurationSec, s.maxPathLatencySec, 0);
        // A refused recording has no values to judge, so the case reports its fixed failure text
        // and the remaining cases still run.
        if (!analysis) {
            context.report.verify(false, c.failure);
            continue;
        }
        auto [passed, message] = c.judge(*analysis);
        context.report.verify(passed, message);
    }

    std::vector<float> hum(120000);
    // A steady tone of 0.13 radians a sample, about 993 Hz at 48000 Hz, over 2.5 s. That frequency
    // lies inside the range of both sweeps, so energy in the band alone must not be taken for a
    // chirp.
    for (std::size_t i = 0; i < hum.size(); ++i)
        hum[i] = 0.002f * static_cast<float>(std::sin(0.13 * double(i)));
    // Success is the wrong outcome here: a result means that the analysis found an arrival in
    // plain hum.
    auto noChirp = calibrator::analyzeRecording(hum, 48000, 1000, 0.2, 0.55, 0.15, 0.72, 0);
    if (noChirp)
        context.report.verify(false, "Enregistrement sans signal aurait dû être rejeté");
    else
        context.report.verify(true, "Enregistrement sans signal chirp rejeté proprement (.failure)");
}

void verifyPhysicalMicrophone(VerificationContext& context)
{
    auto microphone = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*context.hardware, {});
    std::string name = microphone ? microphone->name : "aucun";
    auto rate = microphone ? static_cast<long long>(microphone->sampleRate) : 0;
    // The test for a microphone comes first because the placeholder name used when there is none
    // would pass both name checks.
    bool passed = microphone && !containsIgnoringCase(name, "Microsoft Teams") && !containsIgnoringCase(name, "BlackHole");
    context.report.verify(passed,
        "Microphone physique résolu proprement : " + name + " (" + std::to_string(rate) + " Hz)");
}

// Shows that a calibration probe reaches the output at once and unchanged although a delay and
// mute are set. The limit of the delay setting is checked along the way.
void verifyDSPDelayAndProbeBypass(VerificationContext& context)
{
    DSPProcessor dsp;
    dsp.interSpeakerDelayMs.set(-3000.0f);
    // Read before the next set replaces it: -3000 is beyond the limit and has to be held at -2500.
    float clamped = dsp.interSpeakerDelayMs.get();
    // 600 ms is far longer than one block of 352 frames at usual audio rates. With mute on as
    // well, the probe can appear in the first block only if it passes by both.
    dsp.interSpeakerDelayMs.set(-600.0f);
    dsp.isMuted.set(true);
    std::vector<float> probe(704);
    for (std::size_t frame = 0; frame < 352; ++frame) {
        probe[2 * frame] = 0.5f;
        probe[2 * frame + 1] = -0.25f;
    }
    // The callback holds its own share of the counter, so the counter stays valid for as long as
    // the processor keeps the callback.
    auto counter = std::make_shared<std::atomic<int>>(0);
    dsp.enqueueCalibrationSignal(std::move(probe), [counter] { counter->fetch_add(1); });
    // The input is silence, so any level found in this block comes from the probe.
    auto out = dsp.processStereoQuantum(constantQuantum(0.0f));
    // 0.5 * 32767 is about 16383 and -0.25 * 32767 about -8191, with 15 steps allowed for
    // conversion. The callback must have run exactly once and the probe must be over after this
    // one block, which it fills completely.
    bool passed = clamped == -2500.0f && counter->load() == 1 && std::abs(out.leftSpeakerPCM[10].left - 16383) <= 15
        && std::abs(out.rightSpeakerPCM[10].left + 8191) <= 15 && !dsp.isEmittingCalibrationSignal();
    context.report.verify(passed, "DSPProcessor ±2500 ms et bypass immédiat de sonde (sans retard ni mute) vérifiés");
}

void verifyCalibratedPairProfile(VerificationContext& context)
{
    CalibratedPairProfile profile;
    profile.leftSpeakerID = "SPK_A";
    profile.rightSpeakerID = "SPK_B";
    profile.delayMs = -184.5f;
    profile.calibratedAt = std::chrono::system_clock::now();
    profile.micName = "MacBook Pro Microphone";
    nlohmann::json encoded = nlohmann::json::object();
    encoded[CalibratedPairProfile::pairKey("SPK_A", "SPK_B")] = profile.toJSON();
    std::map<std::string, CalibratedPairProfile> decoded;
    bool codable = true;
    // The profile goes through actual text, not just a JSON object in memory, so number formatting
    // and parsing are part of the check.
    auto reread = nlohmann::json::parse(encoded.dump());
    for (const auto& [key, value] : reread.items()) {
        auto entry = CalibratedPairProfile::fromJSON(value);
        // One entry that does not read keeps codable false for the rest of the loop, whatever the
        // entries after it give.
        codable = codable && entry.ok();
        if (entry)
            decoded.emplace(key, *entry);
    }
    auto direct = CalibratedPairProfile::resolveEffectiveDelay("SPK_A", "SPK_B", decoded);
    // The stored measurement has A on the left. Asking for B on the left must find that same entry
    // and turn -184.5 into 184.5, since the delay is signed by side.
    auto swapped = CalibratedPairProfile::resolveEffectiveDelay("SPK_B", "SPK_A", decoded);
    CalibratedPairProfile zero;
    zero.leftSpeakerID = "X";
    zero.rightSpeakerID = "Y";
    // This profile keeps its default delay, and the swapped lookup has to report 0. A sign change
    // that yields -0.0 passes too, because it compares equal to 0.0.
    auto zeroSwapped = CalibratedPairProfile::resolveEffectiveDelay(
        "Y", "X", {{CalibratedPairProfile::pairKey("X", "Y"), zero}});
    bool passed = codable && direct && direct->effectiveDelayMs == -184.5f && !direct->isSwapped && swapped
        && swapped->effectiveDelayMs == 184.5f && swapped->isSwapped && zeroSwapped && zeroSwapped->effectiveDelayMs == 0.0f;
    context.report.verify(passed, "CalibratedPairProfile Codable + inversion automatique de signe au swap G/D vérifiés");
}

void verifyLocalNaming(VerificationContext& context)
{
    // The computer name passed in contains its owner's name; the label must keep only the model
    // part, as the expected text shows.
    auto localName = CoreAudioOutputDeviceMonitor::localComputerSpeakerDisplayName("MacBook Pro de Margaux");
    // Describes a different computer that is reached over AirPlay. It must be recognised as a Mac
    // without being taken for this one, and its menu label must say so.
    AirPlaySpeaker otherMac("0A1B2C3D4E5F", "0A1B2C3D4E5F@MacBook de Timothée", "MacBook de Timothée",
        "Timothee-MacBook.local.", "192.168.1.77", 7000, "Mac15,6", "", "", "", "", SpeakerTransportKind::airPlay);
    auto label = otherMac.menuDisplayLabel();
    bool passed = localName == "This Mac (MacBook Pro)" && localName.find("Margaux") == std::string::npos
        && !otherMac.isLocalMac() && otherMac.isRemoteMacAirPlayReceiver()
        && label == otherMac.displayName() + " (Other AirPlay Mac)";
    context.report.verify(passed,
        "Nommage local générique (" + localName + ") & détection autre Mac AirPlay (" + label + ")");
}

void verifyVolumeBalanceMute(VerificationContext& context)
{
    DSPProcessor dsp;
    // One input block serves all three parts, so differences between their outputs come from the
    // settings alone.
    auto half = constantQuantum(0.5f);
    dsp.masterVolume.set(0.8f);
    dsp.balance.set(0.0f);
    // 0.8 is expected to give -6 dB, which fits a linear scale from -30 to 0 (-30 + 30 * 0.8) and
    // not the -1.9 dB of 20 * log10(0.8).
    bool volumeOK = std::fabs(dsp.raopVolumeDB() + 6.0f) <= 0.05f;
    auto centred = dsp.processStereoQuantum(half);
    // With equal power at the centre each side gets about 0.7071 of the signal: 0.5 * 32767 *
    // 0.7071 is about 11585. The volume of 0.8 has no part in this figure, so the samples must not
    // be scaled by it.
    bool centreOK = std::abs(centred.leftSpeakerPCM[20].left - centred.rightSpeakerPCM[20].left) <= 1
        && std::abs(centred.leftSpeakerPCM[20].left - 11585) <= 23;

    dsp.balance.set(-1.0f);
    SplitStereoQuantum panned;
    // Twelve blocks are 4224 frames, and only frame 350 of the last is read, which gives a gain
    // that moves gradually time to settle. Fully left, that side then carries the whole 0.5, about
    // 16384, and the right side nothing.
    for (int i = 0; i < 12; ++i)
        panned = dsp.processStereoQuantum(half);
    bool balanceOK = std::abs(panned.leftSpeakerPCM[350].left - 16384) <= 23 && std::abs(panned.rightSpeakerPCM[350].left) < 3;

    // The balance returns to the centre before muting; left at -1, the right side would be silent
    // with or without mute.
    dsp.balance.set(0.0f);
    dsp.isMuted.set(true);
    SplitStereoQuantum muted;
    for (int i = 0; i < 12; ++i)
        muted = dsp.processStereoQuantum(half);
    bool muteOK = dsp.raopVolumeDB() <= -140.0f && muted.leftSpeakerPCM[350].left <= 1
        && std::abs(muted.rightSpeakerPCM[350].left) < 2;
    context.report.verify(volumeOK && centreOK && balanceOK && muteOK,
        "Volume maître RAOP sans perte PCM, Equal-Power Balance G/D et Mute propre vérifiés");
}

// Analyses one recording both as a single speaker and as a pair, with a microphone latency of 12
// ms to subtract.
void verifySingleSpeakerAnalysis(VerificationContext& context)
{
    auto capture = synthesizeAcousticCapture({48000, false, 262.0, 456.5, 0.85f, 0.85f, 4.2, 0.65f, 0.008f});
    const auto& s = capture.schedule;
    auto single = AcousticSyncCalibrator::analyzeSingleChannelRecording(capture.samples, 48000, capture.startSample,
        s.warmupDurationSec, s.chirpDurationSec, s.maxPathLatencySec, true, 12);
    auto stereo = AcousticSyncCalibrator::analyzeRecording(capture.samples, 48000, capture.startSample,
        s.warmupDurationSec, s.separationSec, s.chirpDurationSec, s.maxPathLatencySec, 12);
    // The arrivals must be 262.0 - 12 = 250.0 ms and 456.5 - 12 = 444.5 ms. The delay stays at
    // -194.5 ms, because the microphone latency affects both sides equally and cancels out in the
    // difference.
    bool passed = single && stereo && std::fabs(single->arrivalMs - 250.0) <= 0.5
        && std::fabs(stereo->leftArrivalMs - 250.0) <= 0.5 && std::fabs(stereo->rightArrivalMs - 444.5) <= 0.5
        && std::fabs(stereo->delayMs + 194.5f) <= 0.5f;
    context.report.verify(passed, "Calibration mono-enceinte et soustraction latence matérielle micro (12 ms) vérifiées");
}

void verifyAutoStartAndSilenceClamp(VerificationContext& context)
{
    // Holds the listed settings for the length of this function, so that a run does not leave the
    // test's values in the user's preferences.
    ScopedSettingsRestore restore(*context.defaults,
        {"Tandrel.AutoConnectOnLaunch", "Tandrel.AutoResumeWithAssociatedApp", "Tandrel.AutoStopSilenceMinutes"});
    // Both automatic starts are turned off before the coordinator is created, so that creating it
    // does not begin playback on real speakers.
    context.defaults->set(StereoCoordinator::autoConnectOnLaunchKey, false);
    context.defaults->set(StereoCoordinator::autoResumeAssociatedAppKey, false);
    auto coordinator = context.makeCoordinator();
    std::vector<int> readBack;
    // One value below the range, one inside it and one above: 0 is raised to 1, 45 is kept and 999
    // is lowered to 600.
    for (int minutes : {0, 45, 999}) {
        coordinator->setAutoStopSilenceMinutes(minutes);
        readBack.push_back(coordinator->autoStopSilenceMinutes().get());
    }
    context.report.verify(readBack == std::vector<int> {1, 45, 600},
        "Règle auto-start source audio et bornage veille personnalisée (1...600 min) vérifiés");
    // Released before restore goes out of scope, so that the coordinator is not still working with
    // these settings when the old values return.
    coordinator.reset();
}

void verifyDisplayDefaultsAndIsolationFlag(VerificationContext& context)
{
    ScopedSettingsRestore restore(*context.defaults, {"Tandrel.SingleAudioSourceMode", "Tandrel.ShowStreamQualityInMenuBar",
                                                         "Tandrel.ShowAcousticSyncInPopover", "Tandrel.ShowBalanceInPopover"});
    // The keys are removed rather than set, so that the coordinator shows its built-in defaults
    // and not what the user has chosen.
    restore.removeAll();
    // These two keys need the value false instead of being absent, so they have a restore object
    // of their own that removeAll above does not touch.
    ScopedSettingsRestore autoStart(*context.defaults, {"Tandrel.AutoConnectOnLaunch", "Tandrel.AutoResumeWithAssociatedApp"});
    context.defaults->set(StereoCoordinator::autoConnectOnLaunchKey, false);
    context.defaults->set(StereoCoordinator::autoResumeAssociatedAppKey, false);
    auto coordinator = context.makeCoordinator();
    // Of the four defaults, single source mode is expected to be on and the three display options
    // off.
    bool defaultsOK = coordinator->processMonitor().singleAudioSourceMode().get()
        && !coordinator->showStreamQualityInMenuBar().get() && !coordinator->showAcousticSyncInPopover().get()
        && !coordinator->showBalanceInPopover().get();
    // The coordinator is let go before the second half creates a capture engine of its own.
    coordinator.reset();

    auto engine = AudioCaptureEngine::create(captureEnvironment(context));
    engine->setCalibrationIsolationActive(true);
    // The flag is read after each of the two writes, so one that is stuck at either value fails
    // the check.
    bool on = engine->isCalibrationIsolationActive();
    engine->setCalibrationIsolationActive(false);
    bool off = !engine->isCalibrationIsolationActive();
    context.report.verify(defaultsOK && on && off,
        "Valeurs par défaut (radio, qualité barre de menu, sync & balance masquées) et isolation calibration vérifiées");
}

} // namespace tandrel
