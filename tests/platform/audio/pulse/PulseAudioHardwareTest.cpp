#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseOutputStream.h"
#include "platform/audio/PulsePrivateSink.h"
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tandrel::testing {
namespace {

using namespace audio_property;
using namespace std::chrono_literals;

TEST_F(PulseHardwareTest, SinksAreOutputDevicesClassifiedByTheirProperties)
{
    struct Case {
        const char* uid;
        const char* name;
        FourCC transport;
        std::optional<FourCC> dataSource;
        std::optional<SpeakerTransportKind> offeredAs; // none: not offered as a speaker
    };
    const Case cases[] = {
        { kTestSpeakers, "Test Speakers", audio_transport::kBuiltIn, audio_data_source::kInternalSpeaker,
            SpeakerTransportKind::localBuiltIn },
        { kTestUSB, "Test USB DAC", audio_transport::kUSB, std::nullopt, SpeakerTransportKind::wired },
        { kTestBluetooth, "Test Bluetooth Speaker", audio_transport::kBluetooth, std::nullopt,
            SpeakerTransportKind::bluetooth },
        { kTestVirtual, "Test Virtual Sink", audio_transport::kVirtual, std::nullopt, std::nullopt },
    };
    const auto speakers = CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        const AudioObjectID device = deviceWithUID(c.uid);
        ASSERT_NE(device, kAudioObjectUnknown);
        EXPECT_EQ(hw->getString(device, { kName }).value(), c.name);
        EXPECT_EQ(hw->getUInt32(device, { kTransportType }).value(), c.transport);
        EXPECT_EQ(hw->getUInt32(device, { kDeviceIsAlive }).value(), 1u);
        EXPECT_EQ(hw->getFloat64(device, { kNominalSampleRate }).value(), 48000.0);
        EXPECT_EQ(CoreAudioOutputDeviceMonitor::outputChannelCount(*hw, device), 2u);
        const PropertyAddress source { kDataSource, AudioScope::output };
        EXPECT_EQ(hw->hasProperty(device, source), c.dataSource.has_value());
        if (c.dataSource) {
            EXPECT_EQ(hw->getUInt32(device, source).value(), *c.dataSource);
        }
        auto offered = std::find_if(
            speakers.begin(), speakers.end(), [&](const AirPlaySpeaker& s) { return s.coreAudioDeviceUID == c.uid; });
        EXPECT_EQ(offered != speakers.end(), c.offeredAs.has_value());
        if (offered != speakers.end() && c.offeredAs) {
            EXPECT_EQ(offered->transportKind, *c.offeredAs);
        }
    }
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, { kDefaultOutputDevice }).value(), deviceWithUID(kTestSpeakers));
    // The same sink keeps its id for the life of the backend.
    EXPECT_EQ(deviceWithUID(kTestUSB), deviceWithUID(kTestUSB));
}

TEST_F(PulseHardwareTest, HotPlugOfASinkTellsTheDeviceListListeners)
{
    Watched<int> listChanges;
    auto token = hw->addPropertyListener(kAudioSystemObject, { kDeviceList }, queue,
        [&](std::span<const PropertyAddress>) { listChanges.update([](int& n) { ++n; }); });
    ASSERT_TRUE(token.ok());

    const auto module = pactl("load-module module-null-sink sink_name=test_hotplug "
                              "sink_properties=device.bus=usb");
    ASSERT_TRUE(module);
    EXPECT_TRUE(listChanges.waitFor([](int n) { return n >= 1; }));
    const AudioObjectID device = deviceWithUID("test_hotplug");
    ASSERT_NE(device, kAudioObjectUnknown);
    EXPECT_EQ(hw->getUInt32(device, { kTransportType }).value(), audio_transport::kUSB);

    Watched<int> aliveChanges;
    auto alive = hw->addPropertyListener(device, { kDeviceIsAlive }, queue,
        [&](std::span<const PropertyAddress>) { aliveChanges.update([](int& n) { ++n; }); });
    ASSERT_TRUE(alive.ok());
    const int before = listChanges.get();
    ASSERT_TRUE(pactl("unload-module " + *module));
    EXPECT_TRUE(listChanges.waitFor([&](int n) { return n > before; }));
    EXPECT_TRUE(aliveChanges.waitFor([](int n) { return n >= 1; }));
    EXPECT_EQ(deviceWithUID("test_hotplug", 200ms), kAudioObjectUnknown);
    EXPECT_EQ(hw->getUInt32(device, { kDeviceIsAlive }).error().code, kAudioStatusBadObject);
    EXPECT_EQ(hw->removePropertyListener(*token), kAudioStatusOK);
    EXPECT_EQ(hw->removePropertyListener(*alive), kAudioStatusOK);
    queue->sync([] {}); // a notice queued before the removal still runs: not after the counters go
}

TEST_F(PulseHardwareTest, ClientsWithSinkInputsAreProcessesAndThisProgramIsOne)
{
    const AudioObjectID own = processOf(::getpid());
    ASSERT_NE(own, kAudioObjectUnknown);
    EXPECT_EQ(hw->getString(own, { kProcessBundleID }).value(), "com.quillmarsh.Tandrel");

    Watched<int> listChanges;
    auto token = hw->addPropertyListener(kAudioSystemObject, { kProcessObjectList }, queue,
        [&](std::span<const PropertyAddress>) { listChanges.update([](int& n) { ++n; }); });
    ASSERT_TRUE(token.ok());
    AudioObjectID process = kAudioObjectUnknown;
    {
        TestTone tone(440, 0.2, kTestSpeakers, "org.tandrel.test.tone");
        ASSERT_TRUE(tone.isPlaying());
        process = processOf(tone.pid());
        ASSERT_NE(process, kAudioObjectUnknown);
        EXPECT_TRUE(listChanges.waitFor([](int n) { return n >= 1; }));
        EXPECT_EQ(hw->getUInt32(process, { kProcessPID }).value(), std::uint32_t(tone.pid()));
        EXPECT_EQ(hw->getString(process, { kProcessBundleID }).value(), "org.tandrel.test.tone");
        EXPECT_TRUE(eventually([&] { return hw->getUInt32(process, { kProcessIsRunningOutput }).value() == 1; }));
    }
    EXPECT_TRUE(eventually([&] {
        auto list = hw->getObjectList(kAudioSystemObject, { kProcessObjectList }).value();
        return std::find(list.begin(), list.end(), process) == list.end();
    }));
    EXPECT_EQ(
        hw->createProcessTap(ProcessTapDescription::stereoMixdownOf({ process })).error().code, kAudioStatusBadObject);
    hw->removePropertyListener(*token);
    queue->sync([] {}); // a notice queued before the removal still runs: not after the counter goes
}

TEST_F(PulseHardwareTest, PerApplicationCaptureDeliversThatApplicationOnly)
{
    TestTone wanted(440, 0.3, kTestSpeakers, "org.tandrel.test.wanted");
    TestTone other(1000, 0.2, kTestSpeakers, "org.tandrel.test.other");
    ASSERT_TRUE(wanted.isPlaying() && other.isPlaying());
    const AudioObjectID process = processOf(wanted.pid());
    ASSERT_NE(process, kAudioObjectUnknown);

    Capture* capture = startCapture(ProcessTapDescription::stereoMixdownOf({ process }), "per-app");
    ASSERT_TRUE(capture);
    EXPECT_EQ(hw->getStreamFormat(capture->aggregate, { kStreamFormat, AudioScope::input }).value(),
        StreamFormat::interleavedFloat(48000, 2));
    std::vector<float> audio;
    // Nothing else: the whole signal is the tone, on both channels.
    EXPECT_TRUE(collectUntil(
        *capture,
        [](std::span<const float> window) {
            for (int channel : { 0, 1 }) {
                if (!toneAt(channel, 440, 0.3)(window)
                    || std::abs(rootMeanSquare(window, channel) - 0.3 / std::sqrt(2.0)) >= 0.02)
                    return false;
            }
            return true;
        },
        audio));
    ASSERT_FALSE(audio.empty());
    for (int channel : { 0, 1 }) {
        EXPECT_NEAR(toneAmplitude(audio, channel, 440, kTestRate), 0.3, 0.02) << channel;
        EXPECT_LT(toneAmplitude(audio, channel, 1000, kTestRate), 0.005) << channel;
        EXPECT_NEAR(rootMeanSquare(audio, channel), 0.3 / std::sqrt(2.0), 0.02) << channel;
    }
    // Unmuted: the application still plays on its sink.
    EXPECT_EQ(sinkInputsOn(hw->privateSinkName()).size(), 0u);
}

// The server ends the record streams of a sink input when it moves it. One moved away and back
// before the backend reads the server again is seen on the same sink as before, and must still be
// recorded again (so must one moved back while the backend still held its first stream).
TEST_F(PulseHardwareTest, AnApplicationMovedAwayAndBackUnseenIsHeardAgain)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.returned");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    Capture* capture = startCapture(ProcessTapDescription::stereoMixdownOf({ process }), "returned");
    ASSERT_TRUE(capture);
    const Heard carriesTheTone = toneAt(0, 440, 0.3);
    std::vector<float> audio;
    ASSERT_TRUE(collectUntil(*capture, carriesTheTone, audio));

    const auto playing = sinkInputsOn(kTestSpeakers);
    ASSERT_EQ(playing.size(), 1u);
    auto connected = PulseConnection::connect("Tandrel test");
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    PulseConnection& connection = *connected.value();
    {
        // Both moves go out at once: the server carries them out before anyone can list it between.
        PulseConnection::Lock lock(connection);
        pa_operation* away
            = pa_context_move_sink_input_by_name(connection.context(), playing.front(), kTestUSB, nullptr, nullptr);
        ASSERT_TRUE(away);
        pa_operation_unref(away);
        ASSERT_TRUE(connection.awaitSuccess([&](auto answer, void* userdata) {
            return pa_context_move_sink_input_by_name(
                connection.context(), playing.front(), kTestSpeakers, answer, userdata);
        }));
    }
    EXPECT_TRUE(collectUntil(*capture, carriesTheTone, audio)) << "not heard after its stream came back";
}

TEST_F(PulseHardwareTest, SystemCaptureHearsEveryApplicationAndFollowsNewStreams)
{
    TestTone first(440, 0.3, kTestSpeakers, "org.tandrel.test.first");
    ASSERT_TRUE(first.isPlaying());
    ASSERT_NE(processOf(first.pid()), kAudioObjectUnknown);
    // This program's own output (a local speaker it plays to) is never part of the system capture.
    auto own = hw->createOutputStream().value();
    ASSERT_EQ(own->setDevice(deviceWithUID(kTestSpeakers)), kAudioStatusOK);
    std::uint64_t ownFrame = 0;
    ASSERT_EQ(own->setSource(StreamFormat::interleavedFloat(48000, 2),
                  [&](std::uint32_t frames, AudioBufferList buffers) {
                      auto* out = static_cast<float*>(buffers[0].data);
                      for (std::uint32_t f = 0; f < frames; ++f, ++ownFrame)
                          out[2 * f] = out[2 * f + 1]
                              = 0.2f * float(std::sin(2 * std::numbers::pi * 1500 * double(ownFrame) / 48000));
                      return kAudioStatusOK;
                  }),
        kAudioStatusOK);
    ASSERT_TRUE(own->start().ok());

    Capture* capture = startCapture(ProcessTapDescription::stereoGlobalExcluding({}), "system");
    ASSERT_TRUE(capture);
    std::vector<float> audio;
    EXPECT_TRUE(collectUntil(*capture, toneAt(0, 440, 0.3), audio));
    EXPECT_NEAR(toneAmplitude(audio, 0, 440, kTestRate), 0.3, 0.02);
    EXPECT_LT(toneAmplitude(audio, 0, 1500, kTestRate), 0.005);
    const Heard ownTone = [](std::span<const float> window) { return toneAmplitude(window, 0, 1500, kTestRate) > 0.15; };
    EXPECT_TRUE(ownTone(recordSourceUntil(std::string(kTestSpeakers) + ".monitor", ownTone))); // it does play
    own->stop();

    // A stream that starts after the capture is heard too, wherever it plays.
    TestTone second(1000, 0.2, kTestUSB, "org.tandrel.test.second");
    ASSERT_TRUE(second.isPlaying());
    EXPECT_TRUE(collectUntil(*capture, toneAt(1, 1000, 0.2), audio)) << "the new stream was never heard at its level";
    EXPECT_TRUE(collectUntil(*capture, toneAt(0, 440, 0.3), audio)) << "the first one is no longer heard";
    EXPECT_NEAR(toneAmplitude(audio, 0, 440, kTestRate), 0.3, 0.02);
}

// The capture thread lends itself to queues (the capture engine's IO and emission queues): their
// tasks run there, between its reads, and their deadlines bound its waits, so that a timer on
// them (the engine's silence watchdog, which re-arms itself) fires while nothing is read at all.
TEST_F(PulseHardwareTest, AnInputQueuesTasksRunOnTheCaptureThreadOnTimeWhileNothingIsRead)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        bool postedByItsOwnTask;
    };
    const Case cases[] = {
        { "posted now from another thread", 0ms, false },
        { "due in 50 ms, posted from another thread", 50ms, false },
        { "due in 50 ms, posted by a task of the queue", 50ms, true },
    };
    auto input = hw->makeInputQueue("test.pulse.input");
    ASSERT_TRUE(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Ran {
            std::string thread;
            DispatchTime at {};
        };
        Watched<std::optional<Ran>> ran;
        const auto note = [&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            ran.update([&](auto& r) { r = Ran { name, DispatchClock::now() }; });
        };
        const DispatchTime posted = DispatchClock::now();
        if (c.postedByItsOwnTask)
            input->async([&] { input->asyncAfter(c.delay, note); });
        else
            input->asyncAfter(c.delay, note);
        ASSERT_TRUE(ran.waitFor([](const auto& r) { return r.has_value(); }, 5s));
        EXPECT_EQ(ran.get()->thread, "PulseCapture");
        EXPECT_GE(ran.get()->at - posted, c.delay);
    }
}

// On the capture thread the backend still says whether a device calls every cycle (the engine's
// watchdog asks it there, and pads a late reader when told no), and refuses, at once, the calls
// that would wait for that thread itself.
TEST_F(PulseHardwareTest, OnTheCaptureThreadACaptureCallsEveryCycleAndCallsThatWouldWaitAreRefused)
{
    auto input = hw->makeInputQueue("test.pulse.input");
    Capture* capture = startCapture(ProcessTapDescription::stereoGlobalExcluding({}), "on-capture-thread", input);
    ASSERT_TRUE(capture);
    struct Answers {
        bool everyCycle = false;
        bool acceptsCalls = true;
        AudioStatus stop = kAudioStatusOK;
        bool tapDestroyed = true;
    };
    std::promise<Answers> promised;
    input->async([&] {
        promised.set_value({ hw->callsEveryCycle(capture->aggregate), hw->acceptsCallsOnThisThread(),
            hw->stopDevice(capture->aggregate, capture->proc), hw->destroyProcessTap(capture->tap) == kAudioStatusOK });
    });
    auto answered = promised.get_future();
    // The bound only tells a call that waits for its own thread (forever) from one that returns.
    ASSERT_EQ(answered.wait_for(15s), std::future_status::ready) << "a call on the capture thread waited for itself";
    const Answers answers = answered.get();
    EXPECT_TRUE(answers.everyCycle);
    EXPECT_FALSE(answers.acceptsCalls);
    EXPECT_EQ(answers.stop, kAudioStatusIllegalOperation);
    EXPECT_FALSE(answers.tapDestroyed);
    // Elsewhere the same answers, and the capture still runs.
    EXPECT_TRUE(hw->acceptsCallsOnThisThread());
    EXPECT_TRUE(hw->callsEveryCycle(capture->aggregate));
    const std::size_t before = capture->samples.get().size();
    EXPECT_TRUE(capture->samples.waitFor([&](const auto& samples) { return samples.size() > before; }, 15s));
}

TEST_F(PulseHardwareTest, MutedWhenTappedSilencesTheSinkUntilTheLastTapGoes)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.muted");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    const std::string monitor = std::string(kTestSpeakers) + ".monitor";
    EXPECT_NEAR(toneAmplitude(recordSourceUntil(monitor, toneAt(0, 440, 0.3, 0.03)), 0, 440, kTestRate), 0.3, 0.03);

    const Heard carriesTheTone = toneAt(0, 440, 0.3);
    auto muted = ProcessTapDescription::stereoMixdownOf({ process });
    muted.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    Capture* first = startCapture(muted, "muted-1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return sinkInputsOn(hw->privateSinkName()).size() == 1; }));
    EXPECT_LT(toneAmplitude(recordSource(monitor, 300ms), 0, 440, kTestRate), 0.005);
    // Recorded from the private sink once the move is done.
    std::vector<float> audio;
    EXPECT_TRUE(collectUntil(*first, carriesTheTone, audio));
    // The private sink is ours: never offered as a device.
    EXPECT_EQ(deviceWithUID(hw->privateSinkName(), 100ms), kAudioObjectUnknown);

    // A hot swap: the new capture holds the stream before the old one lets go.
    Capture* second = startCapture(muted, "muted-2");
    ASSERT_TRUE(second);
    destroy(*first);
    EXPECT_EQ(sinkInputsOn(hw->privateSinkName()).size(), 1u);
    EXPECT_LT(toneAmplitude(recordSource(monitor, 300ms), 0, 440, kTestRate), 0.005);
    EXPECT_TRUE(collectUntil(*second, carriesTheTone, audio));

    destroy(*second);
    EXPECT_TRUE(eventually([&] { return sinkInputsOn(kTestSpeakers).size() == 1; }));
    EXPECT_TRUE(sinkInputsOn(hw->privateSinkName()).empty());
    EXPECT_NEAR(toneAmplitude(recordSourceUntil(monitor, toneAt(0, 440, 0.3, 0.03)), 0, 440, kTestRate), 0.3, 0.03);
}

// A session manager may move a held stream elsewhere after its move to the private sink was agreed
// (here pactl plays its part). The stream is moved back and heard again, silent on the speakers; one
// that keeps going away is left where it plays after a few moves, and heard there.
TEST_F(PulseHardwareTest, AHeldStreamMovedAwayIsMovedBackAFewTimesThenHeardWhereItPlays)
{
    if (const auto server = privateServer(); server && server->kind == "pipewire")
        GTEST_SKIP() << "PipeWire's session manager carries pactl's moves out late or loses them, so pactl cannot "
                        "play one here";
    LogSinkReset reset;
    const auto log = LogLines::install();
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.strayed");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    auto muted = ProcessTapDescription::stereoMixdownOf({ process });
    muted.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    Capture* capture = startCapture(muted, "strayed");
    ASSERT_TRUE(capture);
    const std::string monitor = std::string(kTestSpeakers) + ".monitor";
    const Heard carriesTheTone = toneAt(0, 440, 0.3);
    std::vector<float> audio;
    auto moveAway = [&] {
        const auto held = sinkInputsOn(hw->privateSinkName());
        return held.size() == 1 && pactl("move-sink-input " + std::to_string(held.front()) + " " + kTestSpeakers);
    };

    // Each move away is answered by a move back, as the log says (a PipeWire server agrees to a
    // move before its session manager carries it out, and that one may move the stream on itself).
    const std::string gaveUp = "recorded there, heard but not muted";
    auto logText = [&] {
        std::string text;
        for (const auto& line : log->lines())
            text += line + "\n";
        return text + pactl("list short sink-inputs").value_or("") + pactl("list short sinks").value_or("");
    };
    auto comesBack = [&](std::size_t movesBack) {
        return eventually([&] {
            return log->contains(gaveUp)
                || (log->count("moving it again") >= movesBack && sinkInputsOn(hw->privateSinkName()).size() == 1);
        });
    };

    ASSERT_TRUE(eventually([&] { return sinkInputsOn(hw->privateSinkName()).size() == 1; }));
    ASSERT_TRUE(moveAway());
    ASSERT_TRUE(comesBack(1)) << "moved away once, the held stream never came back:\n" << logText();
    EXPECT_LT(toneAmplitude(recordSource(monitor, 300ms), 0, 440, kTestRate), 0.005);
    EXPECT_TRUE(collectUntil(*capture, carriesTheTone, audio));

    for (int movesAway = 2; movesAway <= PulsePrivateSink::kMaxMoves && !log->contains(gaveUp); ++movesAway) {
        const std::size_t movesBack = log->count("moving it again");
        ASSERT_TRUE(moveAway());
        ASSERT_TRUE(comesBack(movesBack + 1))
            << "moved away " << movesAway << " times, the held stream never came back:\n" << logText();
    }
    ASSERT_TRUE(eventually([&] { return log->contains(gaveUp); })) << "still fighting over the stream:\n" << logText();
    EXPECT_EQ(log->count("moving it again"), std::size_t(PulsePrivateSink::kMaxMoves - 1));
    audio.clear();
    EXPECT_TRUE(collectUntil(*capture, carriesTheTone, audio)) << "not heard where it was left";
    EXPECT_EQ(sinkInputsOn(kTestSpeakers).size(), 1u);
    EXPECT_TRUE(sinkInputsOn(hw->privateSinkName()).empty());
}

// A calibration's isolation and its end: a global muted capture takes over from one of the
// application, then a capture of the application takes over again, each holding the stream before
// the previous one lets go. The stream stays on the private sink all along, and each capture hears it.
TEST_F(PulseHardwareTest, MutedCapturesThatTakeOverInTurnEachHearTheApplication)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.isolated");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    auto application = ProcessTapDescription::stereoMixdownOf({ process });
    application.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    auto everything = ProcessTapDescription::stereoGlobalExcluding({});
    everything.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    const Heard carriesTheTone = toneAt(0, 440, 0.3);
    std::vector<float> audio;

    Capture* previous = nullptr;
    int round = 0;
    for (const auto& description : { application, everything, application, everything, application }) {
        SCOPED_TRACE(round);
        Capture* next = startCapture(description, "isolation-" + std::to_string(round++));
        ASSERT_TRUE(next);
        if (previous) {
            destroy(*previous);
            EXPECT_EQ(sinkInputsOn(hw->privateSinkName()).size(), 1u);
        } else {
            // The first capture's move is the server's to carry out, in its own time.
            EXPECT_TRUE(eventually([&] { return sinkInputsOn(hw->privateSinkName()).size() == 1u; }));
        }
        EXPECT_TRUE(collectUntil(*next, carriesTheTone, audio));
        previous = next;
    }
}

// The record streams of the server (source outputs) by index.
std::vector<std::string> recordStreams()
{
    std::vector<std::string> indices;
    std::istringstream lines(pactl("list short source-outputs").value_or(""));
    for (std::string line; std::getline(lines, line);)
        indices.push_back(line.substr(0, line.find('\t')));
    return indices;
}

// Captures that hear the same application read one record stream of the server, and one built
// just after the last of them went reads it on: a new stream takes PipeWire 100 ms and more to
// start, and the capture that takes over would begin with that much silence.
TEST_F(PulseHardwareTest, CapturesOfTheSameApplicationReadOneRecordStreamAndTheNextOneReadsItOn)
{
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.shared");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID process = processOf(tone.pid());
    ASSERT_NE(process, kAudioObjectUnknown);
    const auto description = ProcessTapDescription::stereoMixdownOf({ process });
    const Heard carriesTheTone = toneAt(0, 440, 0.3);
    std::vector<float> audio;

    Capture* first = startCapture(description, "shared-1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(collectUntil(*first, carriesTheTone, audio));
    const auto streams = recordStreams();
    ASSERT_EQ(streams.size(), 1u);
    Capture* second = startCapture(description, "shared-2");
    ASSERT_TRUE(second);
    EXPECT_TRUE(collectUntil(*second, carriesTheTone, audio));
    EXPECT_TRUE(collectUntil(*first, carriesTheTone, audio));
    EXPECT_EQ(recordStreams(), streams);

    destroy(*first);
    destroy(*second);
    Capture* third = startCapture(description, "shared-3");
    ASSERT_TRUE(third);
    EXPECT_TRUE(collectUntil(*third, carriesTheTone, audio));
    EXPECT_EQ(recordStreams(), streams);
}

TEST_F(PulseHardwareTest, AMicrophonesIOProcsRecordItAtItsOwnRate)
{
    // A source that is not a monitor: here one that re-exposes what the speakers play.
    const auto module = pactl("load-module module-remap-source source_name=test_microphone "
                              "master=test_speakers.monitor source_properties=device.description=Microphone");
    ASSERT_TRUE(module);
    TestTone tone(440, 0.3, kTestSpeakers, "org.tandrel.test.room");
    ASSERT_TRUE(tone.isPlaying());
    const AudioObjectID microphone = deviceWithUID("test_microphone");
    ASSERT_NE(microphone, kAudioObjectUnknown);
    EXPECT_EQ(hw->getStreamConfiguration(microphone, { kStreamConfiguration, AudioScope::input }).value(),
        StreamConfiguration { { 2 } });
    EXPECT_EQ(hw->getStreamConfiguration(microphone, { kStreamConfiguration, AudioScope::output }).value(),
        StreamConfiguration {});
    EXPECT_TRUE(hw->hasProperty(microphone, { kLatency, AudioScope::input }));
    // Monitors are never microphones.
    EXPECT_EQ(deviceWithUID(std::string(kTestSpeakers) + ".monitor", 100ms), kAudioObjectUnknown);

    Capture recorder;
    auto proc = hw->createIOProc(microphone, recorder.ioQueue, [&](ConstAudioBufferList input, const AudioTimeStamp&) {
        if (input.size() != 1)
            return;
        const auto* data = static_cast<const float*>(input[0].data);
        recorder.samples.update(
            [&](auto& samples) { samples.insert(samples.end(), data, data + input[0].dataByteSize / 4); });
    });
    ASSERT_TRUE(proc.ok());
    ASSERT_EQ(hw->startDevice(microphone, *proc), kAudioStatusOK);
    std::vector<float> heard;
    EXPECT_TRUE(collectUntil(recorder, toneAt(0, 440, 0.3), heard));
    EXPECT_NEAR(toneAmplitude(heard, 0, 440, kTestRate), 0.3, 0.02);
    EXPECT_EQ(hw->stopDevice(microphone, *proc), kAudioStatusOK);
    EXPECT_EQ(hw->destroyIOProc(microphone, *proc), kAudioStatusOK);
    recorder.ioQueue->sync([] {});
    EXPECT_TRUE(pactl("unload-module " + *module));
}

TEST_F(PulseHardwareTest, APrivateSinkLeftByACrashedRunIsUnloadedAtStart)
{
    pid_t gone = 4000000;
    while (::kill(gone, 0) == 0 || errno != ESRCH)
        ++gone;
    const std::string leftover = "tandrel_private_" + std::to_string(gone);
    ASSERT_TRUE(pactl("load-module module-null-sink sink_name=" + leftover));
    TestTone stranded(440, 0.2, leftover, "org.tandrel.test.stranded");
    ASSERT_TRUE(stranded.isPlaying());

    auto restarted = PulseAudioHardware::create();
    ASSERT_TRUE(restarted.ok()) << restarted.error().message;
    const auto modules = pactl("list short modules");
    ASSERT_TRUE(modules);
    EXPECT_EQ(modules->find(leftover), std::string::npos);
    // Its stream fell back to the default sink.
    EXPECT_TRUE(eventually([&] { return sinkInputsOn(kTestSpeakers).size() == 1; }));
}

// An output stream on `device` that counts its render calls and its configuration notices. The
// counters are shared with the callbacks: a call already under way on the stream's queue may still
// come after the stream has gone.
struct WatchedOutput {
    WatchedOutput(AudioHardware& hardware, AudioObjectID device) : stream(hardware.createOutputStream().value())
    {
        EXPECT_EQ(stream->setDevice(device), kAudioStatusOK);
        EXPECT_EQ(stream->setSource(*StreamFormat::standardFloat(44100, 2),
                      [renders = renders](std::uint32_t, AudioBufferList) {
                          renders->update([](int& n) { ++n; });
                          return kAudioStatusOK;
                      }),
            kAudioStatusOK);
        stream->addConfigurationObserver([observed = observed] { observed->update([](int& n) { ++n; }); });
    }
    std::shared_ptr<AudioOutputStream> stream;
    std::shared_ptr<Watched<int>> renders = std::make_shared<Watched<int>>();
    std::shared_ptr<Watched<int>> observed = std::make_shared<Watched<int>>();
};

// What `pactl list sink-inputs` says of the one stream playing on `sink`; none when there is not
// exactly one.
std::optional<std::string> listedSinkInput(const std::string& sink)
{
    const auto inputs = sinkInputsOn(sink);
    const auto listed = pactl("list sink-inputs");
    if (inputs.size() != 1 || !listed)
        return std::nullopt;
    const std::string header = "Sink Input #" + std::to_string(inputs.front()) + "\n";
    const auto start = listed->find(header);
    if (start == std::string::npos)
        return std::nullopt;
    return listed->substr(start, listed->find("Sink Input #", start + header.size()) - start);
}

// The latency PipeWire's graph was asked for by the one stream playing on `sink` (its node.latency,
// "882/44100"), in seconds; PulseAudio has no such property: none there.
std::optional<double> askedNodeLatency(const std::string& sink)
{
    const auto block = listedSinkInput(sink);
    const std::string key = "node.latency = \"";
    const auto at = block ? block->find(key) : std::string::npos;
    unsigned frames = 0;
    unsigned rate = 0;
    if (at == std::string::npos || std::sscanf(block->c_str() + at + key.size(), "%u/%u", &frames, &rate) != 2 || rate == 0)
        return std::nullopt;
    return double(frames) / rate;
}

// The server's own figure for the delay of the one stream playing on `sink`: what its buffer holds
// plus the sink's latency, in ms, the median of 61 samples 37 ms apart (the buffer is refilled in
// steps, so one sample is anywhere between two refills; 37 ms, against refills 10 or 40 ms apart,
// spreads them over every phase). None when it cannot be read.
std::optional<double> medianReportedLatencyMs(const std::string& sink)
{
    const auto number = [](const std::string& block, const std::string& key) -> std::optional<double> {
        const auto at = block.find(key);
        if (at == std::string::npos)
            return std::nullopt;
        return std::strtod(block.c_str() + at + key.size(), nullptr);
    };
    std::vector<double> samples;
    while (samples.size() < 61) {
        const auto block = listedSinkInput(sink);
        const auto buffered = block ? number(*block, "Buffer Latency: ") : std::nullopt;
        const auto sinkLatency = block ? number(*block, "Sink Latency: ") : std::nullopt;
        if (!buffered || !sinkLatency)
            return std::nullopt;
        samples.push_back((*buffered + *sinkLatency) / 1000.0);
        std::this_thread::sleep_for(37ms); // spreads the samples over the refills, not a wait for a state
    }
    std::ranges::nth_element(samples, samples.begin() + std::ptrdiff_t(samples.size() / 2));
    return samples[samples.size() / 2];
}

// Written in batches, a stream is asked for audio every 40 ms of what it plays instead of every 10,
// and it adds to the delay what it accounts for, against a stream written per cycle: to audio
// waiting in a source that holds its level before each request (the local output's ring), the delay
// is what the server keeps written ahead (its buffer and the sink's latency for the stream) less a
// request, what is in hand when the server asks. Judged on what the server granted each stream,
// which no load moves. The server's own latency figure is printed beside it, not judged: a loaded
// machine spreads it by 6 ms, against 15 for an accounting of the server's part only. The requests
// are counted on the stream's own audio (render calls per second of audio asked for), where a late
// request only asks for more at once: load makes them fewer, never more.
TEST_F(PulseHardwareTest, AStreamThatWritesAheadInBatchesIsRefilledAQuarterAsOftenAndAddsTheDelayItAccounts)
{
    using WriteAhead = AudioOutputStream::WriteAhead;
    struct Rendered {
        int calls = 0;
        std::uint64_t frames = 0;
    };
    const auto ms = [](std::uint32_t frames) { return frames * 1000.0 / 44100.0; };
    std::map<WriteAhead, PulseOutputStream::Granted> granted;
    std::map<WriteAhead, std::optional<double>> serverDelayBeyondTheCushionMs;
    for (const WriteAhead writeAhead : { WriteAhead::perCycle, WriteAhead::batches }) {
        const char* name = writeAhead == WriteAhead::batches ? "batches" : "per_cycle";
        SCOPED_TRACE(name);
        auto stream = std::dynamic_pointer_cast<PulseOutputStream>(hw->createOutputStream().value());
        ASSERT_TRUE(stream);
        auto rendered = std::make_shared<Watched<Rendered>>();
        ASSERT_EQ(stream->setDevice(deviceWithUID(kTestBluetooth)), kAudioStatusOK);
        ASSERT_EQ(stream->setSource(*StreamFormat::standardFloat(44100, 2),
                      [rendered](std::uint32_t frames, AudioBufferList) {
                          rendered->update([&](Rendered& r) {
                              ++r.calls;
                              r.frames += frames;
                          });
                          return kAudioStatusOK;
                      }),
            kAudioStatusOK);
        stream->setWriteAhead(writeAhead);
        ASSERT_TRUE(stream->start().ok());
        // Past the first fill, then two seconds of the stream's own time.
        ASSERT_TRUE(rendered->waitFor([](const Rendered& r) { return r.frames >= 22050; }, 10s));
        const Rendered from = rendered->get();
        ASSERT_TRUE(rendered->waitFor([&](const Rendered& r) { return r.frames >= from.frames + 88200; }, 20s));
        const Rendered to = rendered->get();
        const double writesPerSecond = (to.calls - from.calls) / (double(to.frames - from.frames) / 44100.0);
        const auto given = stream->granted();
        ASSERT_TRUE(given) << "the server's grant could not be read";
        granted[writeAhead] = *given;
        std::printf("figure output_requests_per_audio_second_%s %.1f /s\n"
                    "figure output_granted_ahead_%s %.1f ms\nfigure output_granted_request_%s %.1f ms\n",
            name, writesPerSecond, name, ms(given->aheadFrames), name, ms(given->requestFrames));
        // Per cycle about 100 a second, in batches 25, on a sink whose latency the stream sets (both
        // here). A stream left with the per-cycle sizes fails here; one asked for a cycle at a time
        // within a batch's target fails on the grant below (the sink's longer blocks hide it here).
        if (writeAhead == WriteAhead::batches) {
            EXPECT_LE(writesPerSecond, 30);
        }
        if (const auto held = medianReportedLatencyMs(kTestBluetooth))
            serverDelayBeyondTheCushionMs[writeAhead] = *held - ms(given->requestFrames) / 2;
        if (writeAhead == WriteAhead::perCycle) {
            EXPECT_EQ(stream->writeAheadDelayFrames(), 0u);
        }
        stream->stop();
    }
    const auto inHand = [&](WriteAhead writeAhead) {
        return ms(granted[writeAhead].aheadFrames) - ms(granted[writeAhead].requestFrames);
    };
    // A quarter as often: the server asks the batched stream for four times as much at a time.
    EXPECT_NEAR(
        ms(granted[WriteAhead::batches].requestFrames), 4 * ms(granted[WriteAhead::perCycle].requestFrames), 0.1);

    auto batched = hw->createOutputStream().value();
    batched->setWriteAhead(WriteAhead::batches);
    EXPECT_EQ(batched->writeAheadDelayFrames(), 0u); // no format yet
    ASSERT_EQ(batched->setSource(*StreamFormat::standardFloat(44100, 2),
                  [](std::uint32_t, AudioBufferList) { return kAudioStatusOK; }),
        kAudioStatusOK);
    const double accountedMs = ms(batched->writeAheadDelayFrames());
    // 50 ms (80 in hand against 30). Not accounted, the error is 50 ms; counting only what the
    // server holds on average (the target less half a request), 15.
    const double grantedMs = inHand(WriteAhead::batches) - inHand(WriteAhead::perCycle);
    std::printf("figure output_write_ahead_accounted_ms %.1f ms\nfigure output_write_ahead_granted_ms %.1f ms\n",
        accountedMs, grantedMs);
    EXPECT_NEAR(accountedMs, grantedMs, 0.5);
    const auto& perCycle = serverDelayBeyondTheCushionMs[WriteAhead::perCycle];
    const auto& batches = serverDelayBeyondTheCushionMs[WriteAhead::batches];
    // PipeWire's PulseAudio server reports 0 for both figures of every stream.
    if (perCycle && batches && *perCycle > 0)
        std::printf("figure output_write_ahead_server_delay_ms %.1f ms\n", *batches - *perCycle);
}

// A stream written as a player keeps half a second and more in hand: a writer that stalls (a busy
// machine) leaves it playing, where a stream refilled every cycle (40 ms) runs dry. Everything is
// judged on the sink's own clock, by what the sink's monitor recorded while the writer was held:
// a stream whose writer is held cannot take up its level again once it has run dry, so a silence
// that ends while the writer is still held is a cycle the sink played without the stream (PipeWire's
// graph, when the server's data thread misses its wakeups), and not the stream's. The writer is held
// until the monitor shows the level 150 ms or more past the stall, or for 450 ms of the monitor at
// most (less than the player's 520 ms in hand); the stream ran dry where the silence begins that
// lasts to the release. The player must not run dry within 150 ms, which only a writer 370 ms late
// to the request before the stall would do; a player that holds a cycle runs dry there unless the
// monitor delivers 110 ms late. The stream refilled every cycle must run dry within 300 ms, which
// only a monitor 270 ms late could miss. On PipeWire the player asks the graph for no longer a cycle
// than 20 ms: a longer one would slow every stream, and switch back and forth as captures come and go.
TEST_F(PulseHardwareTest, AStreamWrittenAsAPlayerOutlastsAStalledWriter)
{
    using WriteAhead = AudioOutputStream::WriteAhead;
    // Of the monitor, at 48 kHz.
    constexpr std::size_t kStallFrames = 48000 * 150 / 1000;
    constexpr std::size_t kHeldFramesAtMost = 48000 * 450 / 1000;
    static constexpr float kLevel = 0.5f;
    const auto audible = [](float x) { return x > kLevel / 2; };
    std::optional<double> playerLatency;
    for (const auto& [writeAhead, dryWithin] : { std::pair { WriteAhead::perCycle, 2 * kStallFrames },
             { WriteAhead::player, kStallFrames } }) {
        SCOPED_TRACE(writeAhead == WriteAhead::player ? "player" : "per cycle");
        // The stream stopped before may still be listed, and the player's latency is read from the
        // one stream on the sink.
        ASSERT_TRUE(eventually([&] { return sinkInputsOn(kTestBluetooth).empty(); }));
        SourceRecording monitor(std::string(kTestBluetooth) + ".monitor");
        auto stream = std::dynamic_pointer_cast<PulseOutputStream>(hw->createOutputStream().value());
        ASSERT_TRUE(stream);
        struct Writer {
            bool stallAsked = false;
            bool stalled = false;
            bool released = false;
            std::size_t writtenFrames = 0; // before the stall, at the stream's 44.1 kHz
        };
        auto writer = std::make_shared<Watched<Writer>>();
        ASSERT_EQ(stream->setDevice(deviceWithUID(kTestBluetooth)), kAudioStatusOK);
        ASSERT_EQ(stream->setSource(*StreamFormat::standardFloat(44100, 2),
                      [writer](std::uint32_t frames, AudioBufferList buffers) {
                          bool stall = false;
                          writer->update([&](Writer& w) {
                              stall = std::exchange(w.stallAsked, false);
                              w.stalled = w.stalled || stall;
                              if (!w.stalled)
                                  w.writtenFrames += frames;
                          });
                          if (stall) // the stalled writer, until the test lets it go (a minute at most)
                              writer->waitFor([](const Writer& w) { return w.released; }, 60s);
                          for (const AudioBuffer& buffer : buffers) {
                              auto* samples = static_cast<float*>(buffer.data);
                              std::fill(samples, samples + buffer.dataByteSize / sizeof(float), kLevel);
                          }
                          return kAudioStatusOK;
                      }),
            kAudioStatusOK);
        stream->setWriteAhead(writeAhead);
        ASSERT_TRUE(stream->start().ok());
        if (writeAhead == WriteAhead::player)
            playerLatency = askedNodeLatency(kTestBluetooth);
        // Playing: the monitor's last 100 ms carry the level.
        const auto playing = [&](const SourceRecording::Recorded& r) {
            return r.samples.size() >= 9600 && std::all_of(r.samples.end() - 9600, r.samples.end(), audible);
        };
        ASSERT_TRUE(monitor.recorded.waitFor(playing, 20s)) << monitor.recorded.get().error;

        const std::uint64_t dryBefore = stream->underruns();
        writer->update([](Writer& w) { w.stallAsked = true; });
        ASSERT_TRUE(writer->waitFor([](const Writer& w) { return w.stalled; }, 20s));
        const std::size_t from = monitor.recorded.get().samples.size();
        std::size_t releasedAt = 0; // what the monitor had delivered when the writer was let go
        const auto heldEnough = [&](const SourceRecording::Recorded& r) {
            const auto& samples = r.samples;
            releasedAt = samples.size();
            return samples.size() >= from + 2 * kHeldFramesAtMost
                || (samples.size() > from + 2 * kStallFrames
                    && std::any_of(samples.begin() + std::ptrdiff_t(from + 2 * kStallFrames), samples.end(), audible));
        };
        const bool heard = monitor.recorded.waitFor(heldEnough, 20s);
        writer->update([](Writer& w) { w.released = true; });
        ASSERT_TRUE(heard) << "the monitor stopped: " << monitor.recorded.get().error;

        const std::vector<float> recorded = monitor.recorded.get().samples;
        const auto held = std::span(recorded).subspan(from, releasedAt - from);
        // The silence that lasts to the release, and the stretches the sink played without the
        // stream while the writer was held.
        const auto lastAudible = std::find_if(held.rbegin(), held.rend(), audible);
        const std::size_t dryFromFrame = std::size_t(held.rend() - lastAudible) / 2;
        const bool ranDry = lastAudible != held.rbegin();
        std::size_t gaps = 0;
        std::size_t gapFrames = 0;
        std::size_t firstGapFrame = 0;
        for (auto at = held.begin(); at != lastAudible.base();) {
            const auto silent = std::find_if_not(at, lastAudible.base(), audible);
            at = std::find_if(silent, lastAudible.base(), audible);
            if (silent != at && gaps++ == 0)
                firstGapFrame = std::size_t(silent - held.begin()) / 2;
            gapFrames += std::size_t(at - silent) / 2;
        }
        const Writer w = writer->get();
        const auto firstAudible = std::find_if(recorded.begin(), recorded.end(), audible);
        const double heardBeforeMs = double(recorded.begin() + std::ptrdiff_t(from) - firstAudible) / 96;
        char outcome[64] = "playing at the release";
        if (ranDry)
            std::snprintf(outcome, sizeof outcome, "ran dry %zu ms into the stall", dryFromFrame / 48);
        std::printf("writer held for %zu ms of the monitor, %.0f ms written beyond what the monitor had heard: %s; "
                    "%zu silences of %zu ms in all that ended while held (cycles the sink played without the "
                    "stream), the first %zu ms into the stall; %llu underruns reported\n",
            held.size() / 96, double(w.writtenFrames) / 44.1 - heardBeforeMs, outcome, gaps, gapFrames / 48,
            firstGapFrame / 48, static_cast<unsigned long long>(stream->underruns() - dryBefore));
        if (writeAhead == WriteAhead::perCycle) {
            EXPECT_TRUE(ranDry && dryFromFrame < dryWithin) << "a stream refilled every cycle outlasted the stall";
        } else {
            EXPECT_TRUE(!ranDry || dryFromFrame >= dryWithin) << "ran dry " << dryFromFrame / 48 << " ms into the stall";
        }
        stream->stop();
    }
    const auto server = privateServer();
    if (server && server->kind == "pipewire") {
        ASSERT_TRUE(playerLatency) << "no node.latency listed for the sink input";
        EXPECT_LE(*playerLatency, 0.021);
    }
}

TEST_F(PulseHardwareTest, AnOutputStreamWhoseSinkVanishesStopsAndTellsItsObservers)
{
    const auto module = pactl("load-module module-null-sink sink_name=test_unplugged");
    ASSERT_TRUE(module);
    const AudioObjectID device = deviceWithUID("test_unplugged");
    ASSERT_NE(device, kAudioObjectUnknown);

    WatchedOutput output(*hw, device);
    auto& [stream, renders, observed] = output;
    EXPECT_EQ(stream->setDevice(kAudioSystemObject), kAudioStatusBadDevice);
    ASSERT_TRUE(stream->start().ok());
    EXPECT_TRUE(renders->waitFor([](int n) { return n >= 3; }));
    EXPECT_EQ(stream->setDevice(device), kAudioStatusIllegalOperation);

    ASSERT_TRUE(pactl("unload-module " + *module));
    EXPECT_TRUE(observed->waitFor([](int n) { return n == 1; }));
    EXPECT_FALSE(stream->isRunning());
    EXPECT_FALSE(stream->start().ok()); // the device has gone
    stream.reset();
}

// A start on a sink that the server has suspended fails on its way to ready: that is start()'s
// error, and the observers, who hear of changes to a running chain, hear nothing.
TEST_F(PulseHardwareTest, AStartThatFailsOnItsWayIsAnErrorAndNoChangeForTheObservers)
{
    const auto module = pactl("load-module module-null-sink sink_name=test_suspended");
    ASSERT_TRUE(module);
    const AudioObjectID device = deviceWithUID("test_suspended");
    ASSERT_NE(device, kAudioObjectUnknown);
    ASSERT_TRUE(pactl("suspend-sink test_suspended 1"));

    WatchedOutput output(*hw, device);
    auto& [stream, renders, observed] = output;
    const auto server = privateServer();
    ASSERT_TRUE(server);
    if (server->kind == "pipewire") {
        // PipeWire's suspension lasts until a stream wants the sink: this one wakes it and plays.
        ASSERT_TRUE(stream->start().ok());
        EXPECT_TRUE(renders->waitFor([](int n) { return n >= 3; }));
        stream->stop();
        ASSERT_TRUE(pactl("suspend-sink test_suspended 1"));
    } else {
        EXPECT_FALSE(stream->start().ok());
        EXPECT_FALSE(stream->isRunning());
    }

    // Resumed, the same stream starts and plays; by then a notice of the failed start would have
    // come through the stream's queue.
    ASSERT_TRUE(pactl("suspend-sink test_suspended 0"));
    ASSERT_TRUE(stream->start().ok());
    EXPECT_TRUE(renders->waitFor([](int n) { return n >= 3; }));
    stream->stop();
    stream.reset();
    EXPECT_EQ(observed->get(), 0);
    ASSERT_TRUE(pactl("unload-module " + *module));
}

TEST_F(PulseHardwareTest, SettingTheDefaultOutputAndTheVolumeReachesTheServer)
{
    const AudioObjectID usb = deviceWithUID(kTestUSB);
    const AudioObjectID speakers = deviceWithUID(kTestSpeakers);
    ASSERT_NE(usb, kAudioObjectUnknown);
    // The defaults the listeners were told of, in order.
    Watched<std::vector<AudioObjectID>> told;
    auto token = hw->addPropertyListener(
        kAudioSystemObject, { kDefaultOutputDevice }, queue, [&](std::span<const PropertyAddress>) {
            const auto now = hw->getUInt32(kAudioSystemObject, { kDefaultOutputDevice });
            told.update([&](std::vector<AudioObjectID>& v) { v.push_back(now.ok() ? *now : kAudioObjectUnknown); });
        });
    ASSERT_TRUE(token.ok());
    ASSERT_EQ(hw->setProperty(kAudioSystemObject, { kDefaultOutputDevice }, PropertyValue { usb }), kAudioStatusOK);
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, { kDefaultOutputDevice }).value(), usb);
    // The server's own reports of the change (PipeWire's a moment after it answered the write) must
    // not take the default back and forth.
    const auto serverDefaultIs = [&](const char* sink) {
        return eventually([&] { return pactl("get-default-sink").value_or("").find(sink) != std::string::npos; });
    };
    EXPECT_TRUE(serverDefaultIs(kTestUSB));
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, { kDefaultOutputDevice }).value(), usb);
    // A listener reads the value when its notice runs, and two changes in a row may come as one
    // notice on a busy machine: the first is told before the second is made.
    EXPECT_TRUE(told.waitFor([](const std::vector<AudioObjectID>& v) { return !v.empty(); }));
    EXPECT_EQ(hw->setProperty(kAudioSystemObject, { kDefaultOutputDevice }, PropertyValue { std::uint32_t { 999 } }),
        kAudioStatusBadDevice);
    ASSERT_EQ(
        hw->setProperty(kAudioSystemObject, { kDefaultOutputDevice }, PropertyValue { speakers }), kAudioStatusOK);
    EXPECT_TRUE(serverDefaultIs(kTestSpeakers));
    hw->synchronize();
    queue->sync([] {});
    EXPECT_EQ(told.get(), (std::vector<AudioObjectID> { usb, speakers }));

    const PropertyAddress volume { kVirtualMainVolume, AudioScope::output };
    ASSERT_TRUE(hw->isPropertySettable(usb, volume).value());
    ASSERT_EQ(hw->setProperty(usb, volume, PropertyValue { 0.5f }), kAudioStatusOK);
    EXPECT_NEAR(hw->getFloat32(usb, volume).value(), 0.5f, 0.001f);
    EXPECT_NE(pactl("get-sink-volume " + std::string(kTestUSB)).value_or("").find("50%"), std::string::npos);
    EXPECT_EQ(hw->setProperty(usb, volume, PropertyValue { 1.0f }), kAudioStatusOK);
    EXPECT_EQ(hw->setProperty(usb, { kDeviceUID }, PropertyValue { std::string("x") }), kAudioStatusIllegalOperation);
    hw->removePropertyListener(*token);
    queue->sync([] {}); // a notice queued before the removal still runs: not after the counter goes
}

} // namespace
} // namespace tandrel::testing
