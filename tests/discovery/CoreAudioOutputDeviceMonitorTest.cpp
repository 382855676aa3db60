/*
 * Tests which output devices of the machine are offered as speakers, how a stored speaker value is
 * matched to a live device again, and how changes are reported. The classification, resolve and
 * name tests call static functions of the monitor, on simulated hardware where a device is needed.
 * The monitoring tests keep a monitor running: a property change on the hardware queues a listener
 * call on the discovery queue, which leads to a new list handed to a callback. Those tests drain
 * the queue before they read the reports.
 */
#include "discovery/CoreAudioOutputDeviceMonitor.h"

#include "core/HostIdentity.h"
#include "tests/support/FakeHostIdentity.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace tandrel {
namespace {

using testing::FakeHostIdentity;

using namespace audio_property;
using Monitor = CoreAudioOutputDeviceMonitor;
using enum SpeakerTransportKind;

// Starts from an output device and replaces its transport; an empty optional makes it a device
// without the transport property, which is still offered, as Wired.
SimulatedDevice device(std::string uid, std::string name, std::optional<FourCC> transport)
{
    SimulatedDevice config = simulated_device::output(std::move(uid), std::move(name), 0);
    config.transportType = transport;
    return config;
}

template <class Change> SimulatedDevice with(SimulatedDevice config, Change change)
{
    change(config);
    return config;
}

struct Expected {
    SpeakerTransportKind kind;
    std::string model;
    std::string displayName;
};

struct ClassificationCase {
    const char* name;
    SimulatedDevice config;
    std::optional<Expected> expected; // none: never offered
};

// Every kind of device the machine can have, and what becomes of it.
std::vector<ClassificationCase> classificationCases()
{
    using namespace audio_transport;
    using namespace audio_data_source;
    // For built-in devices the data source decides: the speaker device switched to headphones
    // becomes a wired jack, and without a data source it still counts as the speakers. From the
    // UID case on, excluded names and UIDs are paired with USB, a transport that is offered by
    // itself, so only the name or UID can keep them out. A missing hidden or alive property does
    // not count against a device; an empty name or UID does.
    return {
        { "built-in speakers", simulated_device::builtInSpeaker("MacBook Pro Speakers"),
            Expected { localBuiltIn, "Mac Speakers", "This Mac (MacBook Pro)" } },
        { "speaker device without data source",
            with(simulated_device::builtInSpeaker("iMac Pro Speakers"), [](auto& s) { s.dataSource.reset(); }),
            Expected { localBuiltIn, "Mac Speakers", "This Mac (iMac Pro)" } },
        { "speaker device switched to headphones",
            with(simulated_device::builtInSpeaker("MacBook Air Speakers"), [](auto& s) { s.dataSource = kHeadphones; }),
            Expected { wired, "3.5mm Jack", "MacBook Air Speakers" } },
        { "headphone jack plugged", simulated_device::builtInHeadphoneJack(true),
            Expected { wired, "3.5mm Jack", "External Headphones" } },
        { "headphone jack empty", simulated_device::builtInHeadphoneJack(false), std::nullopt },
        { "line out plugged", simulated_device::builtInLineOut(true),
            Expected { wired, "3.5mm Line Out", "Line Out" } },
        { "line out empty", simulated_device::builtInLineOut(false), std::nullopt },
        { "USB", device("usb-1", "USB DAC", kUSB), Expected { wired, "USB / USB-C", "USB DAC" } },
        { "HDMI", device("hdmi-1", "LG TV", kHDMI), Expected { wired, "HDMI", "LG TV" } },
        { "Thunderbolt", device("tb-1", "Dock", kThunderbolt), Expected { wired, "Thunderbolt", "Dock" } },
        { "DisplayPort", device("dp-1", "Studio Display", kDisplayPort),
            Expected { wired, "DisplayPort / USB-C", "Studio Display" } },
        { "Bluetooth", device("bt-1", "Boombox", kBluetooth), Expected { bluetooth, "Bluetooth", "Boombox" } },
        { "Bluetooth LE", device("ble-1", "Buds", kBluetoothLE), Expected { bluetooth, "Bluetooth LE", "Buds" } },
        { "unknown transport", device("pci-1", "PCI Card", kPCI), Expected { wired, "Wired", "PCI Card" } },
        { "no transport property", device("odd-1", "Odd Device", std::nullopt),
            Expected { wired, "Wired", "Odd Device" } },
        { "virtual", device("virt-1", "Virtual Out", kVirtual), std::nullopt },
        { "aggregate", device("agg-1", "Multi-Output", kAggregate), std::nullopt },
        { "AirPlay offered by the system", device("airp-1", "Living Room", kAirPlay), std::nullopt },
        { "excluded word in the name, any case", device("bh-1", "BlackHole 2ch", kVirtual), std::nullopt },
        { "excluded word in the UID", device("MSLoopbackDriverDevice", "Teams Audio", kUSB), std::nullopt },
        { "program's own aggregate", device("x", "TANDRELAggregateTap", kUSB), std::nullopt },
        { "system default aggregate", device("CADefaultDeviceAggregate-1", "Default", kUSB), std::nullopt },
        { "loopback drivers", device("sf-1", "Soundflower (2ch)", kUSB), std::nullopt },
        { "conferencing driver", device("ZoomAudioDevice", "Zoom", kUSB), std::nullopt },
        { "microphone only", simulated_device::microphone("mic-1", "USB Mic", kUSB), std::nullopt },
        { "hidden", with(device("h-1", "Hidden", kUSB), [](auto& s) { s.hidden = true; }), std::nullopt },
        { "no hidden property", with(device("h-2", "Plain", kUSB), [](auto& s) { s.hidden.reset(); }),
            Expected { wired, "USB / USB-C", "Plain" } },
        { "no alive property", with(device("a-1", "Ageless", kUSB), [](auto& s) { s.hasAliveProperty = false; }),
            Expected { wired, "USB / USB-C", "Ageless" } },
        { "empty name", device("n-1", "", kUSB), std::nullopt },
        { "empty UID", device("", "Nameless UID", kUSB), std::nullopt },
    };
}

// Each case gets its own hardware, so the list can hold only the device under test.
TEST(CoreAudioOutputDeviceMonitorClassification, EachKindOfDeviceIsOfferedOrLeftOut)
{
    for (const auto& c : classificationCases()) {
        auto hw = SimulatedAudioHardware::create();
        hw->addDevice(c.config);
        const auto speakers = Monitor::currentOutputSpeakers(*hw);
        if (!c.expected) {
            EXPECT_TRUE(speakers.empty()) << c.name;
            continue;
        }
        // Fatal, since speakers[0] below must exist.
        ASSERT_EQ(speakers.size(), 1u) << c.name;
        const AirPlaySpeaker& s = speakers[0];
        EXPECT_EQ(s.transportKind, c.expected->kind) << c.name;
        EXPECT_EQ(s.model, c.expected->model) << c.name;
        EXPECT_EQ(s.displayName(), c.expected->displayName) << c.name;
        EXPECT_EQ(s.id(), "coreaudio:" + c.config.uid) << c.name;
        EXPECT_EQ(s.coreAudioDeviceUID, c.config.uid) << c.name;
    }
}

// A local device has no network endpoint, so host, address and port hold fixed fillers. The UID
// appears three times: inside the id, as the service name, and as the device UID that
// resolveAudioDeviceID matches.
TEST(CoreAudioOutputDeviceMonitorClassification, SpeakerValueCarriesTheLocalDeviceFields)
{
    auto hw = SimulatedAudioHardware::create();
    hw->addDevice(device("usb-1", "USB DAC", audio_transport::kUSB));
    const auto speakers = Monitor::currentOutputSpeakers(*hw);
    ASSERT_EQ(speakers.size(), 1u);
    const AirPlaySpeaker expected("coreaudio:usb-1", "usb-1", "USB DAC", "coreaudio.local", "0.0.0.0", 0, "USB / USB-C",
        "", "", "", "", wired, "usb-1");
    EXPECT_EQ(speakers[0], expected);
}

// The list follows the order in which the hardware has the devices, with no sorting by name or
// kind. The speaker id is made from the UID, so keeping both devices named dup would put the same
// id in the list twice.
TEST(CoreAudioOutputDeviceMonitorClassification, ListKeepsSystemOrderAndTheFirstOfADuplicatedUID)
{
    auto hw = SimulatedAudioHardware::create();
    hw->addDevice(device("dup", "First", audio_transport::kUSB));
    hw->addDevice(device("hdmi-1", "TV", audio_transport::kHDMI));
    hw->addDevice(device("dup", "Second", audio_transport::kUSB));
    hw->addDevice(simulated_device::builtInSpeaker());
    std::vector<std::string> names;
    for (const auto& s : Monitor::currentOutputSpeakers(*hw))
        names.push_back(s.displayName());
    EXPECT_THAT(names, ::testing::ElementsAre("First", "TV", "This Mac (MacBook Pro)"));
}

// A failed read gives a fixed answer: alive and connected are true, transport, data source and
// channel count are 0, and the UID is missing.
TEST(CoreAudioOutputDeviceMonitorClassification, UnreadablePropertiesGiveNeutralAnswers)
{
    auto hw = SimulatedAudioHardware::create();
    const AudioObjectID jack = hw->addDevice(simulated_device::builtInHeadphoneJack(false));
    const AudioObjectID usb = hw->addDevice(device("usb-1", "USB DAC", audio_transport::kUSB));
    for (const PropertyAddress& address :
        { PropertyAddress { kDeviceIsAlive }, PropertyAddress { kJackIsConnected, AudioScope::output },
            PropertyAddress { kTransportType }, PropertyAddress { kDataSource, AudioScope::output },
            PropertyAddress { kStreamConfiguration, AudioScope::output } })
        hw->setPropertyReadFailure(jack, address, kAudioStatusUnknownError);
    hw->setPropertyReadFailure(usb, { kDeviceUID }, kAudioStatusUnknownError);

    EXPECT_TRUE(Monitor::isAlive(*hw, jack));
    // The port was created unplugged, so true can only come from the failed read.
    EXPECT_TRUE(Monitor::isJackConnected(*hw, jack));
    EXPECT_EQ(Monitor::transportType(*hw, jack), 0u);
    EXPECT_EQ(Monitor::outputDataSource(*hw, jack), 0u);
    EXPECT_EQ(Monitor::outputChannelCount(*hw, jack), 0u);
    EXPECT_FALSE(Monitor::deviceUID(*hw, usb).has_value());
    // Neither device is offered: the jack shows no output channels and the USB device has no UID
    // to make an id from.
    EXPECT_TRUE(Monitor::currentOutputSpeakers(*hw).empty());
    hw->setPropertyReadFailure(kAudioSystemObject, { kDeviceList }, kAudioStatusUnknownError);
    EXPECT_TRUE(Monitor::allAudioDeviceIDs(*hw).empty());
}

// A built-in port is told to be a jack by its data source, not by whether something is plugged in:
// the empty headphone port is one, while a headphone port with the internal speaker as its source
// is not. A speaker device without a data source counts as the speakers.
TEST(CoreAudioOutputDeviceMonitorClassification, JackPortsAreToldFromTheSpeakers)
{
    using namespace audio_data_source;
    struct Case {
        const char* name;
        SimulatedDevice config;
        bool jackPort;
    };
    const Case cases[] = {
        { "speakers", simulated_device::builtInSpeaker(), false },
        { "speaker device on headphones",
            with(simulated_device::builtInSpeaker(), [](auto& s) { s.dataSource = kHeadphones; }), true },
        { "speaker device on line out",
            with(simulated_device::builtInSpeaker(), [](auto& s) { s.dataSource = kLineOut; }), true },
        { "speaker device without data source",
            with(simulated_device::builtInSpeaker(), [](auto& s) { s.dataSource.reset(); }), false },
        { "headphone port", simulated_device::builtInHeadphoneJack(false), true },
        { "other built-in port on internal speaker",
            with(simulated_device::builtInHeadphoneJack(true), [](auto& s) { s.dataSource = kInternalSpeaker; }),
            false },
        { "USB", device("usb", "USB", audio_transport::kUSB), false },
    };
    for (const auto& c : cases) {
        auto hw = SimulatedAudioHardware::create();
        EXPECT_EQ(Monitor::isBuiltInNonSpeakerJackPort(*hw, hw->addDevice(c.config)), c.jackPort) << c.name;
    }
}

class ResolveTest : public ::testing::Test {
protected:
    // "This machine" as the speaker value tests it: nothing matches a network receiver.
    HostIdentity::Override identity { std::make_shared<FakeHostIdentity>() };
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();

    // The id and names are the same in each value, so a test that gets a device can have found it
    // only by UID or kind.
    static AirPlaySpeaker localSpeaker(std::optional<std::string> uid, SpeakerTransportKind kind = wired)
    {
        return AirPlaySpeaker(
            "coreaudio:x", "x", "Speaker", "coreaudio.local", "0.0.0.0", 0, "", "", "", "", "", kind, std::move(uid));
    }
};

// The speaker value stays the same between the two calls and only the jack state changes, so the
// resolution has to read it from the hardware each time. An unplugged port gives no device
// although its UID matches.
TEST_F(ResolveTest, HeadphonePortResolvesOnlyWhileSomethingIsPlugged)
{
    const AudioObjectID jack = hw->addDevice(simulated_device::builtInHeadphoneJack(false));
    const auto speaker = localSpeaker("BuiltInHeadphoneOutputDevice");
    EXPECT_FALSE(Monitor::resolveAudioDeviceID(*hw, speaker).has_value());
    hw->changeProperty(jack, { kJackIsConnected, AudioScope::output }, PropertyValue { std::uint32_t { 1 } });
    EXPECT_EQ(Monitor::resolveAudioDeviceID(*hw, speaker), jack);
}

// A matching UID is not enough. The microphone is added first under the same UID as Out, so a
// search that stopped at the first match would return a device that cannot play.
TEST_F(ResolveTest, DeviceMustBeAliveAndPlayOutput)
{
    const AudioObjectID mic = hw->addDevice(simulated_device::microphone("shared-uid", "Mic", audio_transport::kUSB));
    const AudioObjectID usb = hw->addDevice(device("usb-1", "USB DAC", audio_transport::kUSB));
    const AudioObjectID out = hw->addDevice(device("shared-uid", "Out", audio_transport::kUSB));
    EXPECT_EQ(Monitor::resolveAudioDeviceID(*hw, localSpeaker("shared-uid")), out); // skips the microphone
    EXPECT_EQ(Monitor::resolveAudioDeviceID(*hw, localSpeaker("usb-1")), usb);
    hw->changeProperty(usb, { kDeviceIsAlive }, PropertyValue { std::uint32_t { 0 } });
    EXPECT_FALSE(Monitor::resolveAudioDeviceID(*hw, localSpeaker("usb-1")).has_value());
    EXPECT_FALSE(Monitor::resolveAudioDeviceID(*hw, localSpeaker("USB-1")).has_value()); // exact comparison
    (void)mic;
}

// A record without a device UID can only say that it means this machine's own output. The internal
// speakers win although the jack comes first in the list; with the speakers removed, the jack is
// taken instead. An empty UID is treated like a missing one.
TEST_F(ResolveTest, OldRecordOfThisMachinePrefersTheInternalSpeakers)
{
    const AudioObjectID jack = hw->addDevice(simulated_device::builtInHeadphoneJack(true));
    const AudioObjectID speakers = hw->addDevice(simulated_device::builtInSpeaker());
    const auto oldRecord = localSpeaker(std::nullopt, localBuiltIn);
    EXPECT_EQ(Monitor::resolveAudioDeviceID(*hw, oldRecord), speakers);
    hw->removeDevice(speakers);
    EXPECT_EQ(Monitor::resolveAudioDeviceID(*hw, oldRecord), jack); // any live built-in output
    EXPECT_EQ(Monitor::resolveAudioDeviceID(*hw, localSpeaker("", localBuiltIn)), jack);

    // This value has no UID either, but its kind is airPlay, so the built-in fallback does not
    // apply to it.
    const AirPlaySpeaker receiver("A1B2C3D4E5F6", "A1B2C3D4E5F6@Kitchen", "Kitchen", "kitchen.local", "10.0.0.9", 7000,
        "AudioAccessory", "", "", "", "", airPlay);
    EXPECT_FALSE(Monitor::resolveAudioDeviceID(*hw, receiver).has_value());
}

// A raw name that contains a known model is enough, in whatever case; otherwise the model
// identifier is used, and if that is not recognised either the result is plain Mac. Longer names
// must win over the shorter ones they contain: MacBook Pro Speakers also contains MacBook, and
// iMac Pro Speakers contains both iMac and Mac Pro. Identifiers have no spaces, yet Macmini9,1 has
// to give Mac mini.
TEST(CoreAudioOutputDeviceMonitorNames, ComputerSpeakerNameFromTheDeviceOrTheModel)
{
    struct Case {
        const char* rawName;
        std::optional<std::string> model;
        const char* expected;
    };
    const Case cases[] = {
        { "MacBook Pro Speakers", std::nullopt, "This Mac (MacBook Pro)" },
        { "MacBook Pro de Léa", std::nullopt, "This Mac (MacBook Pro)" },
        { "MACBOOK AIR Speakers", std::nullopt, "This Mac (MacBook Air)" },
        { "MacBook Speakers", std::nullopt, "This Mac (MacBook)" },
        { "Mac Studio Speakers", std::nullopt, "This Mac (Mac Studio)" },
        { "Mac mini Speakers", std::nullopt, "This Mac (Mac mini)" },
        { "iMac Pro Speakers", std::nullopt, "This Mac (iMac Pro)" },
        { "Mac Pro Speakers", std::nullopt, "This Mac (Mac Pro)" },
        { "iMac Speakers", std::nullopt, "This Mac (iMac)" },
        { "Built-in Output", "MacBookPro18,3", "This Mac (MacBook Pro)" },
        { "Built-in Output", "Macmini9,1", "This Mac (Mac mini)" },
        { "Built-in Output", "iMacPro1,1", "This Mac (iMac Pro)" },
        { "Built-in Output", "ThinkPad X1", "This Mac (Mac)" },
        { "Built-in Output", "", "This Mac (Mac)" },
        { "Built-in Output", std::nullopt, "This Mac (Mac)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Monitor::localComputerSpeakerDisplayName(c.rawName, c.model), c.expected) << c.rawName;
}

// Monitoring against a hardware whose listeners run for real on the discovery queue.
class MonitoringTest : public ::testing::Test {
protected:
    // Members are initialised in this order, and the later ones depend on it: the devices need the
    // hardware, and the monitor is created on hardware that already has both devices.
    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
    AudioObjectID speakers = hw->addDevice(simulated_device::builtInSpeaker());
    AudioObjectID jack = hw->addDevice(simulated_device::builtInHeadphoneJack(false));
    std::shared_ptr<Monitor> monitor = Monitor::create(hw);
    // The callback runs on the discovery queue while the test reads on its own thread, so reports
    // is only touched under this lock.
    std::mutex reportsLock;
    std::vector<std::vector<std::string>> reports; // ids of each report

    void SetUp() override
    {
        monitor->setOnDevicesChanged([this](std::vector<AirPlaySpeaker> list) {
            std::vector<std::string> ids;
            for (const auto& s : list)
                ids.push_back(s.id() + "/" + s.model);
            std::lock_guard guard(reportsLock);
            reports.push_back(std::move(ids));
        });
    }
    void TearDown() override
    {
        // A refresh still running may hold the last reference: let it finish first.
        auto queue = monitor->discoveryQueue();
        monitor.reset();
        // The queue was taken from the monitor before the reset, so it can still be drained here.
        // Once the empty block has run, no earlier refresh is left and the listener count is
        // final.
        queue->sync([] {});
        EXPECT_EQ(hw->listenerCount(), 0u) << "a listener outlived the monitor";
    }
    // Runs what is queued on the discovery queue, including the listener deliveries posted so far.
    void settle()
    {
        monitor->discoveryQueue()->sync([] {});
    }
    // Empties the store as well as returning it, so each check sees only what arrived since the
    // last call.
    std::vector<std::vector<std::string>> takeReports()
    {
        std::lock_guard guard(reportsLock);
        return std::exchange(reports, {});
    }
};

// Before the start, refreshNow must report nothing. Starting twice must leave the same six
// listeners as starting once; any left over from the first start would show up in the count.
TEST_F(MonitoringTest, StartReportsOnceAndWatchesUsableDevices)
{
    monitor->refreshNow(); // not monitoring yet: nothing
    settle();
    EXPECT_TRUE(takeReports().empty());

    monitor->startMonitoring();
    monitor->startMonitoring(); // replaces, never adds
    settle();
    const auto got = takeReports();
    ASSERT_FALSE(got.empty());
    // The empty jack is missing from the list but watched all the same, since plugging it in must
    // be noticed.
    EXPECT_THAT(got.back(), ::testing::ElementsAre("coreaudio:BuiltInSpeakerDevice/Mac Speakers"));
    // Device list + speakers (alive, data source) + empty jack port (alive, data source, jack).
    EXPECT_EQ(hw->listenerCount(), 1u + 2u + 3u);
}

TEST_F(MonitoringTest, PlugUnplugAndDataSourceChangesEachReportTheNewList)
{
    monitor->startMonitoring();
    settle();
    takeReports();

    hw->changeProperty(jack, { kJackIsConnected, AudioScope::output }, PropertyValue { std::uint32_t { 1 } });
    settle();
    auto got = takeReports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0],
        ::testing::ElementsAre(
            "coreaudio:BuiltInSpeakerDevice/Mac Speakers", "coreaudio:BuiltInHeadphoneOutputDevice/3.5mm Jack"));

    hw->changeProperty(speakers, { kDataSource, AudioScope::output }, PropertyValue { audio_data_source::kHeadphones });
    settle();
    got = takeReports();
    ASSERT_EQ(got.size(), 1u);
    // Same device and same id, but the model follows the data source.
    EXPECT_EQ(got[0][0], "coreaudio:BuiltInSpeakerDevice/3.5mm Jack");

    // A new device: reported, and watched from then on (listeners re-attached on refresh).
    const AudioObjectID usb = hw->addDevice(device("usb-1", "USB DAC", audio_transport::kUSB));
    settle();
    got = takeReports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].back(), "coreaudio:usb-1/USB / USB-C");
    // The USB device adds one listener, where the built-in ones add two and three; the next step
    // shows that it covers liveness.
    EXPECT_EQ(hw->listenerCount(), 1u + 2u + 3u + 1u);
    hw->changeProperty(usb, { kDeviceIsAlive }, PropertyValue { std::uint32_t { 0 } });
    settle();
    got = takeReports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 2u); // dead: left out

    hw->removeDevice(usb);
    settle();
    EXPECT_EQ(hw->listenerCount(), 1u + 2u + 3u);
}

// stopMonitoring has to silence listener calls that already wait in the queue, not only remove the
// listeners. The gate blocks the queue, so both hardware changes are still waiting behind it when
// the stop comes; they run after the unlock and must find monitoring over.
TEST_F(MonitoringTest, NothingIsReportedAfterStopEvenFromAListenerAlreadyQueued)
{
    monitor->startMonitoring();
    settle();
    takeReports();

    std::mutex gate;
    std::unique_lock hold(gate);
    // Occupies the queue until hold is released. It refers to the local gate, and the settle at
    // the end makes sure it has finished before gate goes away.
    monitor->discoveryQueue()->async([&] { std::lock_guard wait(gate); });
    hw->changeProperty(jack, { kJackIsConnected, AudioScope::output }, PropertyValue { std::uint32_t { 1 } }); // queued
    hw->addDevice(device("usb-1", "USB DAC", audio_transport::kUSB)); // queued
    // Called while this very thread keeps the queue blocked, so a stop that waited for the queue
    // would hang here.
    monitor->stopMonitoring();
    EXPECT_EQ(hw->listenerCount(), 0u);
    hold.unlock();
    settle();
    EXPECT_TRUE(takeReports().empty());
}

} // namespace
} // namespace tandrel
