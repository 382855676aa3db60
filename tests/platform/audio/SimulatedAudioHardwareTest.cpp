/*
 * Checks a simulated audio system through its public calls: properties and their listeners,
 * processes, taps read through aggregate devices, microphones and output streams. Device time
 * advances when a test calls runCycles(), and what IO procs and render callbacks captured is read
 * straight afterwards, so the tests rely on those calls having finished by then. Property
 * listeners differ: they are delivered on a serial queue, which a test must flush before it looks
 * at the recorded changes. A base fixture owns the hardware and that queue; two derived ones add a
 * speaker, with either playing processes and a tap chain or an output stream.
 */
#include "platform/audio/SimulatedAudioHardware.h"

#include "platform/dispatch/SerialQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace tandrel {
namespace {

using namespace audio_property;
using ::testing::ElementsAre;

// These name only a selector; scope and element keep the defaults of PropertyAddress.
constexpr PropertyAddress kDevicesAddress { kDeviceList };
constexpr PropertyAddress kDefaultOutputAddress { kDefaultOutputDevice };
constexpr PropertyAddress kAliveAddress { kDeviceIsAlive };
constexpr PropertyAddress kProcessesAddress { kProcessObjectList };

// `changes` is appended to on the listener queue and read on the test's thread without a lock.
// That holds up because a test calls flushListeners() after its last change and before its first
// look.
class SimulatedAudioHardwareTest : public ::testing::Test {
protected:
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("com.quillmarsh.Tandrel.Test.Listeners");

    // Runs everything already queued on the listener queue.
    void flushListeners()
    {
        // The queue is serial, so an empty block that has run proves that the blocks queued before
        // it have run too.
        queue->sync([] {});
    }

    // Records the selectors of changes, in delivery order.
    std::vector<std::string> changes;
    // Registers a listener that appends one entry per changed address, not one per callback: a
    // delivery carrying two addresses would add two entries. Listeners from several calls share
    // one queue and one vector, so `changes` also shows the order between different properties.
    PropertyListenerToken listen(AudioObjectID object, PropertyAddress address)
    {
        auto token = hw->addPropertyListener(object, address, queue, [this](std::span<const PropertyAddress> changed) {
            for (const auto& a : changed)
                changes.push_back(fourCCText(a.selector));
        });
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(token.ok());
        return token.value();
    }
};

TEST_F(SimulatedAudioHardwareTest, DevicesReportTheirPropertiesWithScopesAndElements)
{
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker("MacBook Pro Speakers"));

    EXPECT_THAT(hw->getObjectList(kAudioSystemObject, kDevicesAddress).value(), ElementsAre(speaker));
    // Nothing has chosen a default output: the first output device added becomes it.
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, kDefaultOutputAddress).value(), speaker);
    EXPECT_EQ(hw->getString(speaker, { kDeviceUID }).value(), "BuiltInSpeakerDevice");
    EXPECT_EQ(hw->getString(speaker, { kName }).value(), "MacBook Pro Speakers");
    EXPECT_EQ(hw->getUInt32(speaker, { kTransportType }).value(), audio_transport::kBuiltIn);
    EXPECT_EQ(hw->getUInt32(speaker, { kDataSource, AudioScope::output }).value(), audio_data_source::kInternalSpeaker);
    EXPECT_EQ(
        hw->getStreamConfiguration(speaker, { kStreamConfiguration, AudioScope::output }).value().totalChannels(), 2u);
    // A direction without channels is still readable: the result is an empty configuration, not an
    // error.
    EXPECT_TRUE(
        hw->getStreamConfiguration(speaker, { kStreamConfiguration, AudioScope::input })->bufferChannels.empty());
    // Mute exists for element 0, the device as a whole, and for each of the two channels. Element
    // 3 would be a third channel, which a stereo speaker lacks.
    for (AudioElement element : { 0u, 1u, 2u })
        EXPECT_TRUE(hw->hasProperty(speaker, { kMute, AudioScope::output, element })) << element;
    EXPECT_FALSE(hw->hasProperty(speaker, { kMute, AudioScope::output, 3 }));
    EXPECT_FALSE(hw->hasProperty(speaker, { kJackIsConnected, AudioScope::output }));
    // The same selector in another scope is another property.
    EXPECT_FALSE(hw->hasProperty(speaker, { kDataSource, AudioScope::input }));
}

// Each kind of misuse has its own status, so that callers can tell a vanished object from a
// missing property or a badly typed access. Injected failures are then laid over properties that
// otherwise work.
TEST_F(SimulatedAudioHardwareTest, ReadsAndWritesFailWithTheStatusesOfTheRealSystem)
{
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    const PropertyAddress volume { kVirtualMainVolume, AudioScope::output };

    struct Case {
        const char* name;
        AudioStatus status;
    };
    // The calls run here, from top to bottom, while the array is being initialised. The statuses
    // are therefore all collected before the first one is compared.
    const Case cases[] = {
        { "unknown object", hw->getUInt32(999, { kTransportType }).error().code },
        { "missing property", hw->getUInt32(speaker, { kJackIsConnected, AudioScope::output }).error().code },
        { "wrong type", hw->getUInt32(speaker, volume).error().code },
        { "write of wrong type", hw->setProperty(speaker, volume, PropertyValue { std::uint32_t { 1 } }) },
        { "write of read-only", hw->setProperty(speaker, { kDeviceUID }, PropertyValue { std::string("x") }) },
        { "default output to a missing device",
            hw->setProperty(kAudioSystemObject, kDefaultOutputAddress, PropertyValue { std::uint32_t { 999 } }) },
    };
    // Matched to `cases` by index alone, so a new case needs its status at the same position here.
    const AudioStatus expected[] = { kAudioStatusBadObject, kAudioStatusUnknownProperty, kAudioStatusBadPropertySize,
        kAudioStatusBadPropertySize, kAudioStatusIllegalOperation, kAudioStatusBadDevice };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].status, expected[i]) << cases[i].name;

    // Unlike failNext(), this failure stays in force until it is set back to kAudioStatusOK, as
    // done below.
    hw->setPropertyReadFailure(speaker, { kTransportType }, kAudioStatusUnknownError);
    EXPECT_EQ(hw->getUInt32(speaker, { kTransportType }).error().code, kAudioStatusUnknownError);
    EXPECT_TRUE(hw->hasProperty(speaker, { kTransportType })); // present, only unreadable
    hw->setPropertyReadFailure(speaker, { kTransportType }, kAudioStatusOK);
    EXPECT_TRUE(hw->getUInt32(speaker, { kTransportType }).ok());

    hw->setPropertyWriteFailure(speaker, volume, kAudioStatusUnknownError);
    EXPECT_EQ(hw->setProperty(speaker, volume, PropertyValue { 0.7f }), kAudioStatusUnknownError);
    // A refused write must leave the old value: still the initial 0.5, neither 0.7 nor anything
    // from the wrongly typed write above.
    EXPECT_EQ(hw->getFloat32(speaker, volume).value(), 0.5f);
}

// Listeners are matched by the whole address, element included, and hear changes of value rather
// than writes. Both listeners would record the same text, so it is the single entry that proves
// the one on element 2 stayed silent.
TEST_F(SimulatedAudioHardwareTest, SettablePropertiesChangeAndTellTheirListenersOnce)
{
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    const PropertyAddress mute { kMute, AudioScope::output, 1 };
    listen(speaker, mute);
    listen(speaker, { kMute, AudioScope::output, 2 });

    EXPECT_TRUE(hw->isPropertySettable(speaker, mute).value());
    EXPECT_FALSE(hw->isPropertySettable(speaker, { kDeviceUID }).value());
    EXPECT_EQ(hw->setProperty(speaker, mute, PropertyValue { std::uint32_t { 1 } }), kAudioStatusOK);
    // Writing the value already present succeeds but must not notify.
    EXPECT_EQ(hw->setProperty(speaker, mute, PropertyValue { std::uint32_t { 1 } }), kAudioStatusOK); // no change
    flushListeners();

    EXPECT_EQ(hw->getUInt32(speaker, mute).value(), 1u);
    EXPECT_THAT(changes, ElementsAre("'mute'")); // element 2 unchanged, second write no change
}

// Two identical registrations are separate: each has its own token, and removing one leaves the
// other in place.
TEST_F(SimulatedAudioHardwareTest, ListenerIsRemovedOnlyByItsOwnRegistration)
{
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    const PropertyAddress source { kDataSource, AudioScope::output };
    const PropertyListenerToken first = listen(speaker, source);
    const PropertyListenerToken second = listen(speaker, source);
    EXPECT_EQ(hw->listenerCount(), 2u);

    // A copy of a valid token that names another object. Removal has to check the object as well,
    // and the failed attempt must not use up the real registration, which the next line still
    // removes.
    PropertyListenerToken forged = first;
    forged.object = kAudioSystemObject;
    EXPECT_NE(hw->removePropertyListener(forged), kAudioStatusOK);
    EXPECT_EQ(hw->removePropertyListener(first), kAudioStatusOK);
    EXPECT_NE(hw->removePropertyListener(first), kAudioStatusOK);
    EXPECT_EQ(hw->listenerCount(), 1u);

    // The built-in speaker starts on its internal speaker, so headphones are a real change and
    // cause a notification.
    hw->changeProperty(speaker, source, PropertyValue { audio_data_source::kHeadphones });
    flushListeners();
    EXPECT_EQ(changes.size(), 1u); // only the second registration heard it
    EXPECT_EQ(hw->removePropertyListener(second), kAudioStatusOK);
    EXPECT_EQ(hw->listenerCount(), 0u);
}

// A listener can still be called after its removal has returned, if the change came first. Code
// that removes a listener must keep whatever the callback uses alive until the queue has drained.
TEST_F(SimulatedAudioHardwareTest, RemovalDoesNotRecallADeliveryAlreadyQueued)
{
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    const PropertyAddress source { kDataSource, AudioScope::output };
    std::mutex gate;
    std::unique_lock hold(gate);
    // While the test holds `gate`, this block occupies the serial queue. The notification posted
    // below can only line up behind it, so the removal is certain to come between posting and
    // delivery.
    queue->async([&] { std::lock_guard wait(gate); }); // keeps the queue busy

    const PropertyListenerToken token = listen(speaker, source);
    hw->changeProperty(speaker, source, PropertyValue { audio_data_source::kHeadphones });
    EXPECT_EQ(hw->removePropertyListener(token), kAudioStatusOK);
    // Must come before the flush: sync() would otherwise wait for a block that waits for this
    // lock, and the test would hang.
    hold.unlock();
    flushListeners();

    EXPECT_THAT(changes, ElementsAre("'ssrc'"));
}

// Pins the order a client sees on unplug: the device reports that it is no longer alive, then the
// device list changes, then the default output. The three listeners share a serial queue, so the
// recorded order is the order of posting.
TEST_F(SimulatedAudioHardwareTest, UnplugClearsAliveThenLeavesTheListAndMovesTheDefault)
{
    // Added before the speaker so that it becomes the default output, which the removal then has
    // to move.
    const AudioObjectID usb = hw->addDevice(simulated_device::output("usb-dac", "USB DAC", audio_transport::kUSB));
    const AudioObjectID speaker = hw->addDevice(simulated_device::builtInSpeaker());
    ASSERT_EQ(hw->getUInt32(kAudioSystemObject, kDefaultOutputAddress).value(), usb);
    listen(usb, kAliveAddress);
    listen(kAudioSystemObject, kDevicesAddress);
    listen(kAudioSystemObject, kDefaultOutputAddress);

    hw->removeDevice(usb);
    flushListeners();

    EXPECT_THAT(changes, ElementsAre("'nvil'", "'dev#'", "'dOut'"));
    EXPECT_THAT(hw->getObjectList(kAudioSystemObject, kDevicesAddress).value(), ElementsAre(speaker));
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, kDefaultOutputAddress).value(), speaker);
    // The object itself is gone, so the read fails instead of returning 0, although the listener
    // on this property was still told.
    EXPECT_EQ(hw->getUInt32(usb, kAliveAddress).error().code, kAudioStatusBadObject);
}

TEST_F(SimulatedAudioHardwareTest, ProcessesAreListedTranslatedFromTheirPIDAndReportOutput)
{
    // Registered before the process exists, so that its start is heard. The listener on the
    // process itself has to wait until there is an object to listen to.
    listen(kAudioSystemObject, kProcessesAddress);
    const AudioObjectID music
        = hw->addProcess({ .pid = 4242, .bundleID = "com.example.music", .signal = {}, .runningOutput = false });
    listen(music, { kProcessIsRunningOutput });

    EXPECT_THAT(hw->getObjectList(kAudioSystemObject, kProcessesAddress).value(), ElementsAre(music));
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, { kTranslatePIDToProcessObject }, 4242u).value(), music);
    // A PID without an audio process is not an error: the call succeeds and yields
    // kAudioObjectUnknown, which callers have to check for.
    EXPECT_EQ(hw->getUInt32(kAudioSystemObject, { kTranslatePIDToProcessObject }, 7u).value(), kAudioObjectUnknown);
    EXPECT_EQ(hw->getUInt32(music, { kProcessPID }).value(), 4242u);
    EXPECT_EQ(hw->getString(music, { kProcessBundleID }).value(), "com.example.music");

    hw->setProcessRunningOutput(music, true);
    EXPECT_EQ(hw->getUInt32(music, { kProcessIsRunningOutput }).value(), 1u);
    // The process exits while its output is running, yet only the list change is reported; there
    // is no second 'piro'.
    hw->terminateProcess(music);
    flushListeners();
    EXPECT_TRUE(hw->getObjectList(kAudioSystemObject, kProcessesAddress)->empty());
    EXPECT_THAT(changes, ElementsAre("'prs#'", "'piro'", "'prs#'")); // start, output, exit
}

// A process that plays a constant level, so that mixes can be checked exactly.
SignalGenerator constant(float left, float right)
{
    // Ignores both arguments, so each frame is the same. The levels used in these tests are sums
    // of powers of two, which floats hold and add without rounding: 0.25 + 0.125 is exactly 0.375.
    return [left, right](std::uint64_t, double) { return StereoSample { left, right }; };
}

// Two processes play constant levels on one speaker, and capture() records what a tap on them
// hears. The chain is tap, aggregate device, IO proc, start; release() undoes it in reverse.
class TapTest : public SimulatedAudioHardwareTest {
protected:
    // Full volume leaves recorded levels unscaled, and 64 frames per cycle make lengths easy to
    // predict: two cycles give 128 samples per channel. The initialiser can use `hw` because base
    // class members are built first.
    AudioObjectID speaker = hw->addDevice([] {
        auto config = simulated_device::builtInSpeaker();
        config.volume = 1.0f;
        config.bufferFrameSize = 64;
        return config;
    }());
    AudioObjectID music = hw->addProcess({ 1001, "com.example.music", constant(0.25f, 0.5f), true });
    AudioObjectID video = hw->addProcess({ 1002, "com.example.video", constant(0.125f, 0.0625f), true });
    std::shared_ptr<SerialQueue> ioQueue = SerialQueue::create("com.quillmarsh.Tandrel.Test.IO");

    struct Capture {
        AudioObjectID tap = 0;
        AudioObjectID aggregate = 0;
        IOProcID proc = 0;
        std::vector<float> left, right; // what the IO proc received
        // Set anew on each call, so it describes the latest one: 1 for interleaved data, 2 for
        // planar.
        std::size_t buffersSeen = 0;
    };

    // Builds and starts the whole chain. The description is taken by value because a fresh uuid is
    // written into it. The result must stay alive until release() has run, since the IO proc
    // writes through a plain pointer to it.
    std::unique_ptr<Capture> capture(ProcessTapDescription description)
    {
        // On the heap so that its address stays the same when the unique_ptr is handed to the
        // caller; the IO proc keeps that address.
        auto c = std::make_unique<Capture>();
        // Tells apart taps that live side by side: the first is tap-0, and one created while it is
        // alive is tap-1.
        description.uuid = "tap-" + std::to_string(hw->liveTapCount());
        c->tap = hw->createProcessTap(description).value();
        // The aggregate refers to the tap by uuid, so the tap has to be created first; an unknown
        // uuid makes the creation fail.
        c->aggregate = hw->createAggregateDevice(
                             { "TandrelAggregateTap", "agg-uid", true, true, { { description.uuid, true } } })
                           .value();
        c->proc = hw->createIOProc(c->aggregate, ioQueue,
                        [raw = c.get()](ConstAudioBufferList input, const AudioTimeStamp&) {
                            raw->buffersSeen = input.size();
                            if (input.size() == 1) {
                                const auto* data = static_cast<const float*>(input[0].data);
                                // One buffer holds both channels in turn: two 4-byte floats are 8
                                // bytes per frame, so 512 bytes are 64 frames, with left at even
                                // and right at odd indexes.
                                for (std::uint32_t i = 0; i < input[0].dataByteSize / 8; ++i) {
                                    raw->left.push_back(data[2 * i]);
                                    raw->right.push_back(data[2 * i + 1]);
                                }
                            } else {
                                // One buffer per channel, 4 bytes per frame: 256 bytes are 64
                                // frames. The length of the left buffer is used for both.
                                const auto* l = static_cast<const float*>(input[0].data);
                                const auto* r = static_cast<const float*>(input[1].data);
                                for (std::uint32_t i = 0; i < input[0].dataByteSize / 4; ++i) {
                                    raw->left.push_back(l[i]);
                                    raw->right.push_back(r[i]);
                                }
                            }
                        })
                      .value();
        EXPECT_EQ(hw->startDevice(c->aggregate, c->proc), kAudioStatusOK);
        return c;
    }

    // Takes the chain down in the reverse order of capture(), users before what they use, and
    // checks each status. Stopping a proc that a test has already stopped still returns
    // kAudioStatusOK, so this can follow an explicit stopDevice(). The Capture itself stays valid
    // for the caller to read.
    void release(const Capture& c)
    {
        EXPECT_EQ(hw->stopDevice(c.aggregate, c.proc), kAudioStatusOK);
        EXPECT_EQ(hw->destroyIOProc(c.aggregate, c.proc), kAudioStatusOK);
        EXPECT_EQ(hw->destroyAggregateDevice(c.aggregate), kAudioStatusOK);
        EXPECT_EQ(hw->destroyProcessTap(c.tap), kAudioStatusOK);
    }
};

TEST_F(TapTest, GlobalAndMixdownTapsHearTheRightProcesses)
{
    struct Case {
        const char* name;
        ProcessTapDescription description;
        float left, right;
    };
    // The levels are sums over the processes heard. With nothing excluded, left is 0.25 + 0.125 =
    // 0.375 and right is 0.5 + 0.0625 = 0.5625. An empty list means opposite things: excluding
    // nobody hears both processes, mixing down nobody hears silence.
    const Case cases[] = {
        { "global, nothing excluded", ProcessTapDescription::stereoGlobalExcluding({}), 0.375f, 0.5625f },
        { "global excluding music", ProcessTapDescription::stereoGlobalExcluding({ music }), 0.125f, 0.0625f },
        { "mixdown of music", ProcessTapDescription::stereoMixdownOf({ music }), 0.25f, 0.5f },
        { "mixdown of nothing", ProcessTapDescription::stereoMixdownOf({}), 0.0f, 0.0f },
    };
    for (const auto& c : cases) {
        auto cap = capture(c.description);
        hw->runCycles(speaker, 2);
        // Fatal, because front() and back() below need samples. The tap of nothing must also
        // deliver its 128 frames, filled with zeros.
        ASSERT_EQ(cap->left.size(), 128u) << c.name;
        EXPECT_EQ(cap->left.front(), c.left) << c.name;
        EXPECT_EQ(cap->right.back(), c.right) << c.name;
        release(*cap);
    }
    // The counts show that four rounds of capture() and release() left nothing behind.
    EXPECT_EQ(hw->liveTapCount(), 0u);
    EXPECT_EQ(hw->liveAggregateCount(), 0u);
    EXPECT_EQ(hw->liveIOProcCount(), 0u);
}

TEST_F(TapTest, AggregateDeliversInterleavedOrPlanarBuffersAtTheTappedDeviceRate)
{
    auto interleaved = capture(ProcessTapDescription::stereoMixdownOf({ music }));
    EXPECT_EQ(hw->getStreamFormat(interleaved->aggregate, { kStreamFormat, AudioScope::input })->sampleRate, 48000.0);
    // Set between the two captures: it applies to the second, while the first keeps its single
    // interleaved buffer.
    hw->setTapBufferLayout(TapBufferLayout::planar);
    auto planar = capture(ProcessTapDescription::stereoMixdownOf({ music }));
    EXPECT_FALSE(hw->getStreamFormat(planar->aggregate, { kStreamFormat, AudioScope::input })->isInterleaved());

    // One cycle feeds both chains, so their samples cover the same frames and can be compared as
    // whole vectors.
    hw->runCycles(speaker, 1);
    EXPECT_EQ(interleaved->buffersSeen, 1u);
    EXPECT_EQ(planar->buffersSeen, 2u);
    EXPECT_EQ(planar->left, interleaved->left);
    EXPECT_EQ(planar->right, interleaved->right);
    release(*interleaved);
    release(*planar);
}

// One dead process is enough to refuse the tap, even though `music` is still alive. A failed
// creation must leave no half-made tap or aggregate, which the counts at the end confirm.
TEST_F(TapTest, TapOfADeadProcessFailsLikeTheRealSystem)
{
    hw->terminateProcess(video);
    auto failed = hw->createProcessTap(ProcessTapDescription::stereoMixdownOf({ music, video }));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, kAudioStatusBadObject);
    EXPECT_FALSE(hw->createAggregateDevice({ "agg", "uid", true, true, { { "no-such-tap", true } } }).ok());
    EXPECT_EQ(hw->liveTapCount(), 0u);
    EXPECT_EQ(hw->liveAggregateCount(), 0u);
}

// Records the speaker over three cycles: before, during and after the tap is read. Muting depends
// on a running IO proc and not on the tap's existence, for the tap is still there in the third
// cycle.
TEST_F(TapTest, MutedWhenTappedSilencesTheProcessOnlyWhileTheTapIsRead)
{
    auto description = ProcessTapDescription::stereoMixdownOf({ music });
    description.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    hw->startRecording(speaker);
    hw->runCycles(speaker, 1); // both play
    auto cap = capture(description);
    hw->runCycles(speaker, 1); // music tapped and muted
    hw->stopDevice(cap->aggregate, cap->proc);
    hw->runCycles(speaker, 1); // not read any more: audible again
    const std::vector<float> audio = hw->takeRecording(speaker).processAudio;

    // Three cycles of 64 stereo frames are 384 interleaved floats, 128 per cycle. The second cycle
    // therefore starts at index 128 and the third at 256.
    ASSERT_EQ(audio.size(), 3u * 64 * 2);
    EXPECT_EQ(audio[0], 0.375f);
    // Only `video` is left in this cycle, 0.125 on the left and 0.0625 on the right.
    EXPECT_EQ(audio[64 * 2], 0.125f);
    EXPECT_EQ(audio[64 * 2 + 1], 0.0625f);
    EXPECT_EQ(audio[2 * 64 * 2], 0.375f);
    EXPECT_EQ(cap->left.size(), 64u); // the tap still heard music while it muted it
    EXPECT_EQ(cap->left.front(), 0.25f);
    release(*cap);
}

TEST_F(TapTest, DeviceMuteAndVolumeShapeWhatIsAudible)
{
    // Element 2 is the right channel, so left must keep playing.
    hw->setProperty(speaker, { kMute, AudioScope::output, 2 }, PropertyValue { std::uint32_t { 1 } });
    hw->setProperty(speaker, { kVirtualMainVolume, AudioScope::output }, PropertyValue { 0.5f });
    hw->startRecording(speaker);
    hw->runCycles(speaker, 1);
    const std::vector<float> audio = hw->takeRecording(speaker).processAudio;
    ASSERT_FALSE(audio.empty());
    // Left is the mix of both processes scaled by the volume, 0.375 * 0.5 = 0.1875; right is
    // silenced by its mute.
    EXPECT_EQ(audio[0], 0.375f * 0.5f);
    EXPECT_EQ(audio[1], 0.0f);
}

// A stopped IO proc still exists until it is destroyed, so the running count drops to 0 while the
// live count stays at 1.
TEST_F(TapTest, StoppedIOProcIsNotCalledAndFailuresCanBeInjected)
{
    auto cap = capture(ProcessTapDescription::stereoGlobalExcluding({}));
    hw->stopDevice(cap->aggregate, cap->proc);
    hw->runCycles(speaker, 3);
    EXPECT_TRUE(cap->left.empty());
    EXPECT_EQ(hw->runningIOProcCount(), 0u);
    EXPECT_EQ(hw->liveIOProcCount(), 1u);
    release(*cap);

    // failNext() arms a single failure for one kind of operation; the next call of that kind uses
    // it up and the one after succeeds.
    hw->failNext(SimulatedOperation::createProcessTap, kAudioStatusUnknownError);
    EXPECT_EQ(
        hw->createProcessTap(ProcessTapDescription::stereoGlobalExcluding({})).error().code, kAudioStatusUnknownError);
    EXPECT_TRUE(hw->createProcessTap(ProcessTapDescription::stereoGlobalExcluding({})).ok()); // once only
}

// The same constant signal goes through three stream formats, to check the number of buffers,
// their size and the encoding of samples.
TEST_F(SimulatedAudioHardwareTest, MicrophoneDeliversItsSignalInItsOwnFormat)
{
    struct Case {
        const char* name;
        StreamFormat format;
        std::size_t buffers;
    };
    const Case cases[] = {
        { "float interleaved stereo", StreamFormat::interleavedFloat(48000, 2), 1 },
        { "float planar stereo", *StreamFormat::standardFloat(48000, 2), 2 },
        { "int16 interleaved stereo", StreamFormat::interleavedSignedInteger(48000, 2, 16), 1 },
    };
    auto ioQueue = SerialQueue::create("com.quillmarsh.Tandrel.Test.Mic");
    for (const auto& c : cases) {
        // The case name makes each uid distinct, since the microphones of earlier rounds are not
        // removed.
        auto config = simulated_device::microphone("mic-" + std::string(c.name), "Mic", audio_transport::kUSB);
        config.input = c.format;
        config.bufferFrameSize = 32;
        const AudioObjectID mic = hw->addDevice(config);
        hw->setInputSignal(mic, constant(0.5f, -0.25f));
        // `seen` copies only the buffer descriptions, of which the count and byte size are checked
        // later. The samples are copied into `bytes` during the call, so nothing is read through
        // the data pointers afterwards.
        std::vector<AudioBuffer> seen;
        std::vector<std::byte> bytes;
        const IOProcID proc = hw->createIOProc(mic, ioQueue, [&](ConstAudioBufferList input, const AudioTimeStamp&) {
                                    seen.assign(input.begin(), input.end());
                                    const auto* first = static_cast<const std::byte*>(input[0].data);
                                    bytes.assign(first, first + input[0].dataByteSize);
                                }).value();
        hw->startDevice(mic, proc);
        hw->runCycles(mic, 1);

        ASSERT_EQ(seen.size(), c.buffers) << c.name;
        // The size is that of one buffer. For 32 frames, interleaved float stereo has 8 bytes per
        // frame and gives 256; planar float has 4 per buffer and gives 128, as does 16-bit stereo.
        EXPECT_EQ(seen[0].dataByteSize, 32 * c.format.bytesPerFrame) << c.name;
        if (c.format.isFloat()) {
            float first[2];
            std::memcpy(first, bytes.data(), sizeof first);
            EXPECT_EQ(first[0], 0.5f) << c.name;
            // The second float is the right channel when interleaved. In planar data the first
            // buffer holds only the left channel, so it is the next left sample, again 0.5.
            EXPECT_EQ(first[1], c.format.isInterleaved() ? -0.25f : 0.5f) << c.name;
        } else {
            std::int16_t first[2];
            std::memcpy(first, bytes.data(), sizeof first);
            EXPECT_EQ(first[0], 16384) << c.name; // round(0.5 * 32767)
            // -0.25 * 32767 is -8191.75, which rounds to -8192.
            EXPECT_EQ(first[1], -8192) << c.name;
        }
        // The IO proc refers to `seen` and `bytes`, which end with this round, so it is stopped
        // and destroyed first.
        hw->stopDevice(mic, proc);
        hw->destroyIOProc(mic, proc);
    }
}

// Holds a stopped stream and a speaker at full volume. startCounting() connects the two with a
// source whose samples encode their own position, so that a lost, repeated or reordered frame
// shows up as a wrong value.
class OutputStreamTest : public SimulatedAudioHardwareTest {
protected:
    AudioObjectID speaker = hw->addDevice([] {
        auto config = simulated_device::builtInSpeaker();
        config.volume = 1.0f;
        return config;
    }());
    std::shared_ptr<AudioOutputStream> stream = hw->createOutputStream().value();
    std::vector<std::uint32_t> frameCounts;
    // Frames rendered so far over all callbacks; it gives the next frame its number.
    std::uint64_t rendered = 0;

    // Needs a stopped stream, since a running one refuses a new device. It returns void so that it
    // can use fatal assertions; these leave only this helper, not the test that called it.
    void startCounting(StreamFormat format)
    {
        ASSERT_EQ(stream->setDevice(speaker), kAudioStatusOK);
        ASSERT_EQ(stream->setSource(format,
                      [this](std::uint32_t frames, AudioBufferList buffers) {
                          frameCounts.push_back(frames);
                          // Writes frame number / 1e6 to each channel. Dividing the index by the
                          // channel count works for both layouts: with one channel per buffer, i
                          // is the frame; with two, i = 0 and i = 1 both belong to frame 0.
                          for (auto& buffer : buffers) {
                              auto* data = static_cast<float*>(buffer.data);
                              for (std::uint32_t i = 0; i < buffer.dataByteSize / 4; ++i)
                                  data[i] = float(rendered + i / buffer.numberChannels) / 1e6f;
                          }
                          // Advanced only after all buffers are filled, so that the channels of a
                          // planar stream get the same frame numbers.
                          rendered += frames;
                          return kAudioStatusOK;
                      }),
            kAudioStatusOK);
        ASSERT_TRUE(stream->start().ok());
    }
};

TEST_F(OutputStreamTest, RendersAtItsOwnRateAndTheDevicePlaysItInOrder)
{
    startCounting(*StreamFormat::standardFloat(44100, 2));
    hw->startRecording(speaker);
    // The running totals are 470.4, 940.8 and 1411.2 frames. Whole frames due are 470, 940 and
    // 1411, so the third cycle asks for one more than the others.
    hw->runCycles(speaker, 3);

    // 512 frames at 48 kHz are 470.4 frames at 44.1 kHz: the remainder carries over.
    EXPECT_THAT(frameCounts, ElementsAre(470, 470, 471));
    const std::vector<float> audio = hw->takeRecording(speaker).streamAudio;
    // The stream is recorded at its own rate, before any conversion to 48 kHz: 470 + 470 + 471 =
    // 1411 stereo frames.
    ASSERT_EQ(audio.size(), 1411u * 2);
    for (std::size_t f = 0; f < 1411; ++f) {
        // Computed with the same float expression as in the source, so exact equality holds.
        // Fatal, to stop at the first bad frame instead of reporting all that follow.
        ASSERT_EQ(audio[2 * f], float(f) / 1e6f) << f;
        ASSERT_EQ(audio[2 * f + 1], float(f) / 1e6f) << f;
    }
}

// Both events stop the stream and notify once, but only a configuration change leaves it able to
// start again. `told` is read without a flush, so the test relies on observers having run before
// the triggering call returns.
TEST_F(OutputStreamTest, StopsOnUnplugAndConfigurationChangeAndTellsItsObservers)
{
    int told = 0;
    const auto observer = stream->addConfigurationObserver([&] { ++told; });
    EXPECT_EQ(hw->configurationObserverCount(), 1u);
    startCounting(*StreamFormat::standardFloat(44100, 2));

    hw->postConfigurationChange(speaker);
    EXPECT_FALSE(stream->isRunning());
    EXPECT_EQ(told, 1);
    hw->runCycles(speaker, 1);
    // No cycle ran before the change, so an empty list proves that the stopped stream was not
    // asked for audio.
    EXPECT_TRUE(frameCounts.empty());

    ASSERT_TRUE(stream->start().ok()); // a configuration change allows a restart
    hw->runCycles(speaker, 1);
    EXPECT_EQ(frameCounts.size(), 1u);
    hw->removeDevice(speaker);
    EXPECT_FALSE(stream->isRunning());
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(stream->start().ok()); // no device any more

    stream->removeConfigurationObserver(observer);
    EXPECT_EQ(hw->configurationObserverCount(), 0u);
    stream.reset();
    EXPECT_EQ(hw->liveOutputStreamCount(), 0u);
}

// Refusals come first, while the stream has neither device nor source; then an injected failure
// hits a stream that is fully set up, which shows that a failed start can simply be repeated.
TEST_F(OutputStreamTest, RejectsDevicesThatCannotPlayAndInjectedFailures)
{
    const AudioObjectID mic = hw->addDevice(simulated_device::microphone("mic", "Mic", audio_transport::kBuiltIn));
    EXPECT_EQ(stream->setDevice(mic), kAudioStatusBadDevice);
    EXPECT_EQ(stream->setDevice(12345), kAudioStatusBadDevice);
    EXPECT_FALSE(stream->start().ok()); // neither device nor source

    // Armed before the setup calls, which it does not touch: it waits for the first start().
    hw->failNext(SimulatedOperation::startOutputStream, kAudioStatusUnknownError);
    ASSERT_EQ(stream->setDevice(speaker), kAudioStatusOK);
    ASSERT_EQ(stream->setSource(*StreamFormat::standardFloat(44100, 2), [](auto, auto) { return kAudioStatusOK; }),
        kAudioStatusOK);
    const Status failed = stream->start();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, kAudioStatusUnknownError);
    EXPECT_TRUE(stream->start().ok());
    // Even the device already in use is refused while the stream runs.
    EXPECT_EQ(stream->setDevice(speaker), kAudioStatusIllegalOperation); // not while running

    hw->failNext(SimulatedOperation::createOutputStream, kAudioStatusUnknownError);
    EXPECT_FALSE(hw->createOutputStream().ok());
}

} // namespace
} // namespace tandrel
