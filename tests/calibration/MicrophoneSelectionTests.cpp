/*
 * Checks which microphone the calibrator picks from a simulated set of devices, and the sample
 * rate and input latency it reports for it. Each test adds devices to the fixture's simulated
 * hardware, bends single properties or makes them unreadable, then asks the calibrator again, so a
 * result reflects the hardware's state at that moment. Order matters inside a test, because
 * changes and read failures pile up on the same device until the hardware is replaced.
 */
#include "calibration/AcousticSyncCalibrator.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace audio_property;
using namespace audio_transport;

PropertyAddress global(FourCC selector) { return { selector, AudioScope::global, 0 }; }
PropertyAddress input(FourCC selector) { return { selector, AudioScope::input, 0 }; }

class MicrophoneSelection : public ::testing::Test {
protected:
    AudioObjectID add(const std::string& uid, const std::string& name, FourCC transport, double rate = 48000)
    {
        return hw->addDevice(simulated_device::microphone(uid, name, transport, rate));
    }
    // Reduces the calibrator's choice to its UID; nullopt means that no device qualified.
    std::optional<std::string> chosenUID(const std::set<std::string>& excluded = {})
    {
        const auto found = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, excluded);
        return found ? std::optional<std::string>(found->uid) : std::nullopt;
    }

    // Tests may put a fresh instance here midway; add and chosenUID read the member at each call,
    // so they follow it.
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
};

TEST_F(MicrophoneSelection, BuiltInFirstThenWiredThenAnotherBluetooth)
{
    // The Bluetooth microphone is added first and the built-in one last, so order of arrival
    // cannot explain either choice.
    add("BluetoothMic", "Headset", kBluetooth);
    add("USBMic", "USB Interface", kUSB);
    EXPECT_EQ(chosenUID(), "USBMic");
    const AudioObjectID builtIn = add("BuiltInMicrophoneDevice", "MacBook Pro Microphone", kBuiltIn);
    hw->changeProperty(builtIn, input(kLatency), std::uint32_t { 4800 });
    const auto found = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, {});
    ASSERT_TRUE(found.has_value());
    // Compares the whole record. Its latency is 4800 + 512 = 5312 frames, 110.67 ms at 48 kHz,
    // which stays under the 150 ms cap seen in InputLatency.
    EXPECT_EQ(*found,
        (PhysicalMicrophoneDevice { builtIn, "BuiltInMicrophoneDevice", "MacBook Pro Microphone", 48000, kBuiltIn,
            true, (4800.0 + 512) / 48000 * 1000 }));
}

TEST_F(MicrophoneSelection, TheSpeakersOwnBluetoothMicrophoneIsSkipped)
{
    add("HeadsetRight", "Right Headset", kBluetooth);
    add("OtherBT", "Other Headset", kBluetoothLE);
    EXPECT_EQ(chosenUID({ "HeadsetRight" }), "OtherBT");
    // Bluetooth LE falls under the same exclusion as classic Bluetooth, so nothing is left to
    // choose.
    EXPECT_EQ(chosenUID({ "HeadsetRight", "OtherBT" }), std::nullopt);
    // A wired or USB microphone that is also an assigned speaker stays a candidate.
    add("USBSpeakerMic", "USB Speakerphone", kUSB);
    EXPECT_EQ(chosenUID({ "USBSpeakerMic" }), "USBSpeakerMic");
}

TEST_F(MicrophoneSelection, ABluetoothMicrophoneWhoseOutputIsASpeaker)
{
    // On Linux a headset's output and microphone have different UIDs; they are related devices.
    const AudioObjectID sink = hw->addDevice(simulated_device::output("bluez_sink.AA", "Headset", kBluetooth));
    const AudioObjectID source = add("bluez_source.AA", "Headset", kBluetooth);
    // The relation is set on the microphone and points to the output. The excluded set holds only
    // the output's UID, so the match has to go through this list.
    hw->changeProperty(source, global(kRelatedDevices), AudioObjectList { sink });
    EXPECT_EQ(chosenUID({ "bluez_sink.AA" }), std::nullopt);
    // Having a related output is not enough to be skipped; that output's UID must be in the
    // excluded set.
    EXPECT_EQ(chosenUID({ "some_other_sink" }), "bluez_source.AA");
    // A related device that has vanished excludes nothing.
    hw->removeDevice(sink);
    EXPECT_EQ(chosenUID({ "bluez_sink.AA" }), "bluez_source.AA");
}

TEST_F(MicrophoneSelection, UnusableDevicesAreSkipped)
{
    struct Case {
        const char* name;
        std::function<void(AudioObjectID)> spoil;
    };
    // Builds a spoiler that sets one property. Address and value are copied because they are
    // parameters, gone by the time the spoiler runs; hw is reached through the fixture, so the
    // spoiler acts on the instance current at that time.
    auto set = [&](PropertyAddress address, PropertyValue value) {
        return [&, address, value](AudioObjectID id) { hw->changeProperty(id, address, value); };
    };
    // Each row breaks one thing on an otherwise usable USB microphone. An empty buffer list and a
    // single buffer with 0 channels are separate ways of having no input. The BLACKHOLE and
    // msLoopBack spellings differ in letter case from their row labels, so the match must not hang
    // on one spelling.
    const Case cases[] = {
        { "not alive", set(global(kDeviceIsAlive), std::uint32_t { 0 }) },
        { "hidden", set(global(kDeviceIsHidden), std::uint32_t { 1 }) },
        { "no input buffers", set(input(kStreamConfiguration), StreamConfiguration {}) },
        { "no input channels", set(input(kStreamConfiguration), StreamConfiguration { { 0 } }) },
        { "stream configuration unreadable",
            [&](AudioObjectID id) { hw->setPropertyReadFailure(id, input(kStreamConfiguration), kAudioStatusUnknownError); } },
        { "UID unreadable", [&](AudioObjectID id) { hw->setPropertyReadFailure(id, global(kDeviceUID), kAudioStatusBadObject); } },
        { "name unreadable", [&](AudioObjectID id) { hw->setPropertyReadFailure(id, global(kName), kAudioStatusBadObject); } },
        { "AirPlay", set(global(kTransportType), kAirPlay) },
        { "aggregate", set(global(kTransportType), kAggregate) },
        { "virtual", set(global(kTransportType), kVirtual) },
        { "8 kHz", set(input(kStreamFormat), StreamFormat::interleavedFloat(8000, 1)) },
        { "BlackHole in the name", set(global(kName), std::string("BLACKHOLE 2ch")) },
        { "MSLoopback in the UID", set(global(kDeviceUID), std::string("com.ms.msLoopBack.1")) },
        { "our own aggregate", set(global(kDeviceUID), std::string("Tandrel-Tap")) },
        { "Teams", set(global(kName), std::string("Microsoft Teams Audio")) },
        { "ZoomAudio", set(global(kName), std::string("ZoomAudioDevice")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With fresh hardware the spoiled device is the only one, so an empty result means it was
        // rejected and not merely outranked, and no read failure carries over from the row before.
        hw = SimulatedAudioHardware::create();
        c.spoil(add("Candidate", "Candidate Mic", kUSB));
        EXPECT_EQ(chosenUID(), std::nullopt);
    }
    // What does not spoil a device: no alive property, no transport property.
    hw = SimulatedAudioHardware::create();
    SimulatedDevice bare = simulated_device::microphone("Bare", "Bare Mic", kUSB);
    bare.hasAliveProperty = false;
    bare.transportType.reset();
    // A missing hidden property does not count against the device either, unlike the value 1 in
    // the table.
    bare.hidden.reset();
    hw->addDevice(bare);
    EXPECT_EQ(chosenUID(), "Bare");
    // Output-only devices are not microphones.
    hw = SimulatedAudioHardware::create();
    hw->addDevice(simulated_device::builtInSpeaker());
    EXPECT_EQ(chosenUID(), std::nullopt);
}

TEST_F(MicrophoneSelection, RateFallbacks)
{
    // The device runs at 44100, so a later answer of 48000 can only be the default. The order
    // shown is the input stream format, then the nominal rate, then 48000.
    const AudioObjectID nominalOnly = add("A", "A", kUSB, 44100);
    hw->setPropertyReadFailure(nominalOnly, input(kStreamFormat), kAudioStatusUnknownProperty);
    EXPECT_EQ(AcousticSyncCalibrator::inputSampleRate(*hw, nominalOnly), 44100);
    hw->setPropertyReadFailure(nominalOnly, global(kNominalSampleRate), kAudioStatusUnknownProperty);
    EXPECT_EQ(AcousticSyncCalibrator::inputSampleRate(*hw, nominalOnly), 48000);
    // A device with no readable rate is still chosen, at the default, whereas one that reports 8
    // kHz is rejected above.
    const auto found = AcousticSyncCalibrator::resolvePreferredPhysicalMicrophone(*hw, {});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sampleRate, 48000);
}

TEST_F(MicrophoneSelection, InputLatency)
{
    SimulatedDevice config = simulated_device::microphone("M", "M", kUSB);
    config.inputLatencyFrames = 4800;
    config.bufferFrameSize = 512;
    const AudioObjectID mic = hw->addDevice(config);
    // (4800 + 512) / 48000 s = 110.67 ms: device latency plus one buffer.
    EXPECT_NEAR(AcousticSyncCalibrator::inputHardwareLatencyMs(*hw, mic, 48000), 110.67, 0.005);
    // Below 8 kHz the rate counts as 8 kHz.
    EXPECT_NEAR(AcousticSyncCalibrator::inputHardwareLatencyMs(*hw, mic, 4000), 150, 1e-9);
    // With the shorter latency the result drops below the cap and shows the rate floor: 612 frames
    // at 8 kHz are 76.5 ms, while at 4 kHz they would be 153 ms and come out as 150.
    hw->changeProperty(mic, input(kLatency), std::uint32_t { 100 });
    EXPECT_NEAR(AcousticSyncCalibrator::inputHardwareLatencyMs(*hw, mic, 4000), 612.0 / 8000 * 1000, 1e-9);
    // The safety offset counts; an input-scope buffer size wins over the global one.
    hw->changeProperty(mic, input(kSafetyOffset), std::uint32_t { 48 });
    hw->changeProperty(mic, input(kBufferFrameSize), std::uint32_t { 52 });
    // 100 latency + 48 safety offset + 52 buffer = 200 frames, 4.17 ms. With the global buffer of
    // 512 it would be 660 frames, 13.75 ms.
    EXPECT_NEAR(AcousticSyncCalibrator::inputHardwareLatencyMs(*hw, mic, 48000), 200.0 / 48, 1e-9);
    hw->changeProperty(mic, input(kLatency), std::uint32_t { 10000 });
    // 10000 + 48 + 52 = 10100 frames would be 210.4 ms, so the cap of 150 applies.
    EXPECT_EQ(AcousticSyncCalibrator::inputHardwareLatencyMs(*hw, mic, 48000), 150);
    // Unreadable parts count as 0.
    hw->setPropertyReadFailure(mic, input(kLatency), kAudioStatusUnknownError);
    hw->setPropertyReadFailure(mic, input(kBufferFrameSize), kAudioStatusUnknownError);
    // The latency drops to 0, but the unreadable input-scope buffer size gives way to the global
    // 512: 48 + 512 = 560 frames, 11.67 ms.
    EXPECT_NEAR(AcousticSyncCalibrator::inputHardwareLatencyMs(*hw, mic, 48000), 560.0 / 48, 1e-9);
}

} // namespace
} // namespace tandrel
