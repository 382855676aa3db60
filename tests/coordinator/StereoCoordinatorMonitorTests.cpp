/*
 * Checks how the coordinator reacts to the machine around it: headphones on the default output,
 * sleep and wake, termination, long silence and a changed microphone. Most tests drive simulated
 * hardware, system events, capture and transmitter held by the fixture, then read the
 * coordinator's banner, log, notifications and stored settings. Hardware changes reach the
 * coordinator through another queue, so those tests wait on a condition, while timed behaviour is
 * stepped with the loop's own clock. A fake's recorded calls pile up over a test, so they are
 * cleared just before the step whose calls are compared exactly.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class MonitorTest : public StreamingFixture {
public:
    // Counts the first start and the automatic resumes alike, so 2 after one pause means the
    // stream was started, paused and started again.
    std::size_t starts() const { return transmitter_->count("startSynchronizedStream"); }
    // Switches the route by writing the system object's default output property. The coordinator
    // hears of it later, through its listener, so follow this with waitFor before checking any
    // effect.
    AudioObjectID makeDefault(AudioObjectID device)
    {
        EXPECT_EQ(hardware_->setProperty(kAudioSystemObject, {audio_property::kDefaultOutputDevice}, device),
            kAudioStatusOK);
        return device;
    }
    // Listener deliveries come from the hardware queue.
    bool waitFor(const std::function<bool()>& done) { return loop_.runUntil(done); }
    std::string banner() const { return coordinator_->statusBanner().get(); }
    void feedSound()
    {
        // 704 samples at half scale go straight into the DSP, past the capture engine. They raise
        // the meters and count as sound for the silence check.
        std::vector<float> loud(2 * 352, 0.5f);
        (void)coordinator_->dsp()->processStereoQuantum(loud);
    }
};

// MARK: Classification

TEST(HeadphoneClassifierTest, KeywordsDataSourceAndTransport)
{
    using audio_data_source::kHeadphones;
    using audio_data_source::kInternalSpeaker;
    using namespace audio_transport;
    struct Case {
        const char* name;
        const char* uid;
        FourCC transport;
        FourCC dataSource;
        bool headphones;
    };
    // The rows pin the order of the rules as well as their results. Exclusion by UID wins over all
    // else, then a speaker keyword, then the headphone data source or a headphone name, then
    // Bluetooth. Moving a rule flips a row: "Line Out" on a headphone source would become
    // headphones if the source were tested first.
    const Case cases[] = {
        {"JBL Flip 5", "a", kBluetooth, 0, false}, // a speaker keyword beats Bluetooth
        {"Soundcore Motion", "a", kBluetoothLE, 0, false},
        {"Bang & Olufsen Beosound", "a", kBluetooth, 0, false},
        {"Pixel Buds", "a", kBluetooth, 0, true}, // Bluetooth without a keyword
        {"Galaxy Buds", "a", kBluetoothLE, 0, true},
        {"USB Audio", "a", kUSB, kHeadphones, true}, // the headphone jack, whatever the name
        {"Line Out", "a", kBuiltIn, kHeadphones, false}, // unless the name says speaker
        {"Built-in Output", "a", kBuiltIn, kInternalSpeaker, false},
        {"AirPods Pro", "a", kUnknown, 0, true},
        {"Casque USB", "a", kUSB, 0, true},
        {"ÉCOUTEURS USB", "a", kUSB, 0, true},
        {"Beoplay H95", "a", kUSB, 0, false}, // "beo" is a speaker keyword and comes first
        {"WH-1000XM4", "a", kUSB, 0, true},
        {"HomePod", "a", kAirPlay, 0, false},
        {"Studio Display", "a", kUSB, 0, false},
        {"AirPods", "excluded", kBluetooth, kHeadphones, false}, // the pair's own local output
        {"", "a", kBuiltIn, kHeadphones, true}, // a nameless jack still counts
        {"", "a", kUnknown, 0, false},
    };
    const std::set<std::string> excluded = {"excluded"};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto result
            = StereoCoordinator::classifyHeadphoneCandidate(test.name, test.uid, test.transport, test.dataSource, excluded);
        // A match hands back the device name itself, which later shows up in the banner, so the
        // expected value is built from the name and not from a plain yes or no.
        EXPECT_EQ(result, test.headphones ? std::optional<std::string>(test.name) : std::nullopt);
    }
}

// Covers the step before classification, where name, UID, transport and data source are read from
// the device. A failed read must lead to a weaker answer, never to headphones that nothing else
// points to.
TEST(HeadphoneClassifierTest, DeviceReadsFallBackWithoutInventingHeadphones)
{
    auto hardware = SimulatedAudioHardware::create();
    const auto jack = hardware->addDevice(simulated_device::builtInHeadphoneJack(true));
    auto plain = simulated_device::output("usb-dac", "USB DAC", audio_transport::kUSB);
    const auto dac = hardware->addDevice(plain);
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, kAudioObjectUnknown, {}), std::nullopt);
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, jack, {}), "External Headphones");
    // Same jack as the line before; only its UID in the excluded set turns the answer to none.
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, jack, {"BuiltInHeadphoneOutputDevice"}), std::nullopt);
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, dac, {}), std::nullopt);

    // An unreadable name: a headphone jack is shown as "Headphones"; anything else stays a speaker.
    hardware->setPropertyReadFailure(jack, {audio_property::kName}, kAudioStatusUnknownError);
    hardware->setPropertyReadFailure(dac, {audio_property::kName}, kAudioStatusUnknownError);
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, jack, {}), "Headphones");
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, dac, {}), std::nullopt);
    // A failed data-source read counts as none.
    hardware->setPropertyReadFailure(jack, {audio_property::kDataSource, AudioScope::output}, kAudioStatusUnknownError);
    // The name failure set above still stands, so the jack now has neither a name nor a data
    // source and nothing is left to mark it as headphones.
    EXPECT_EQ(StereoCoordinator::detectActiveHeadphones(*hardware, jack, {}), std::nullopt);
}

// MARK: Headphone route

TEST_F(MonitorTest, HeadphonesPauseAStreamAndTheirEndResumesIt)
{
    // The first output added acts as the default route, so the stream begins on a speaker. The
    // headset added next has no effect until makeDefault selects it.
    const auto speakers = hardware_->addDevice(simulated_device::output("builtin", "Built-in Output", audio_transport::kBuiltIn));
    const auto headset = hardware_->addDevice(simulated_device::output("bt", "WH-1000XM4", audio_transport::kBluetooth));
    auto& c = createWithPair();
    startAndComplete(c);

    makeDefault(headset);
    ASSERT_TRUE(waitFor([&] { return banner() == "Paused • WH-1000XM4"; }));
    EXPECT_EQ(c.detectedHeadphoneName().get(), "WH-1000XM4");
    EXPECT_FALSE(c.isStreaming().get());
    EXPECT_TRUE(log_->contains("Headphones / AirPods detected (« WH-1000XM4 ») → Auto-pausing Tandrel."));
    // Stops the test here if nothing was posted, since back() on an empty vector is undefined.
    ASSERT_FALSE(notifications_->added.empty());
    EXPECT_EQ(notifications_->added.back().title, "Switched to WH-1000XM4");
    EXPECT_EQ(notifications_->added.back().body, "Streaming paused until disconnected.");

    makeDefault(speakers);
    ASSERT_TRUE(waitFor([&] { return c.isStreaming().get(); }));
    EXPECT_EQ(c.detectedHeadphoneName().get(), std::nullopt);
    // One start from the test and one from the automatic resume.
    EXPECT_EQ(starts(), 2u);
    EXPECT_TRUE(log_->contains("Casque / AirPods déconnectés → Reprise automatique de la diffusion sur les enceintes."));
    EXPECT_EQ(notifications_->added.back().title, "Streaming Resumed");
    EXPECT_EQ(notifications_->added.back().body, "Headphones disconnected.");
}

TEST_F(MonitorTest, IdleOrSettingOffOnlyFollowsTheName)
{
    const auto speakers = hardware_->addDevice(simulated_device::output("builtin", "Built-in Output", audio_transport::kBuiltIn));
    const auto headset = hardware_->addDevice(simulated_device::output("bt", "AirPods", audio_transport::kBluetooth));
    auto& c = createWithPair();

    makeDefault(headset); // nothing streams
    // Waiting here keeps the two route changes apart. Without it the switch back could land before
    // the first was handled, and the name would never be seen.
    ASSERT_TRUE(waitFor([&] { return c.detectedHeadphoneName().get() == "AirPods"; }));
    makeDefault(speakers);
    ASSERT_TRUE(waitFor([&] { return !c.detectedHeadphoneName().get(); }));

    startAndComplete(c);
    c.setAutoPauseOnHeadphones(false);
    makeDefault(headset);
    ASSERT_TRUE(waitFor([&] { return c.detectedHeadphoneName().get() == "AirPods"; }));
    makeDefault(speakers);
    // Once the name has cleared, both route changes have been handled, so the checks below cannot
    // pass merely because the news had not arrived yet.
    ASSERT_TRUE(waitFor([&] { return !c.detectedHeadphoneName().get(); }));
    EXPECT_TRUE(c.isStreaming().get());
    // A stream that was paused and resumed would also report streaming; a single start rules that
    // out.
    EXPECT_EQ(starts(), 1u);
    EXPECT_THAT(notifications_->added, IsEmpty());
}

TEST_F(MonitorTest, AChangeOfSpeakerOnlyReevaluatesTheNameAndAnAssignedOutputNeverCounts)
{
    // The only output, hence the default route from the beginning: here the route stays the same
    // and only the speaker assignment changes.
    hardware_->addDevice(simulated_device::output("bt-airpods", "AirPods", audio_transport::kBluetooth));
    // The third speaker carries the UID of the simulated AirPods. That link lets an assignment
    // exclude the device from headphone detection.
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R"),
        makeSpeaker("coreaudio:bt-airpods", SpeakerTransportKind::bluetooth, "bt-airpods")});
    assign("L", "R");
    auto& c = create();
    loop_.runPending();
    EXPECT_EQ(c.detectedHeadphoneName().get(), "AirPods"); // the first check only names them
    startAndComplete(c);

    assign("coreaudio:bt-airpods", "R"); // the AirPods become the left speaker
    loop_.runPending();
    EXPECT_EQ(c.detectedHeadphoneName().get(), std::nullopt);
    assign("L", "R");
    loop_.runPending();
    EXPECT_EQ(c.detectedHeadphoneName().get(), "AirPods");
    EXPECT_TRUE(c.isStreaming().get()); // a speaker change never pauses
}

TEST_F(MonitorTest, TheDataSourceListenerFollowsTheDefaultDevice)
{
    const auto first = hardware_->addDevice(simulated_device::output("first", "Built-in Output", audio_transport::kBuiltIn));
    auto jack = simulated_device::output("second", "USB Audio", audio_transport::kUSB);
    jack.dataSource = audio_data_source::kHeadphones;
    const auto second = hardware_->addDevice(jack);
    auto& c = createWithPair();
    startAndComplete(c);
    const PropertyAddress dataSource {audio_property::kDataSource, AudioScope::output};

    // The default device stays the same here; only its data source changes, so the pause must come
    // from the data source listener. The name holds no headphone keyword either.
    hardware_->changeProperty(first, dataSource, audio_data_source::kHeadphones); // a plug in the jack
    ASSERT_TRUE(waitFor([&] { return banner() == "Paused • Built-in Output"; }));
    hardware_->changeProperty(first, dataSource, audio_data_source::kInternalSpeaker);
    ASSERT_TRUE(waitFor([&] { return c.isStreaming().get(); }));

    // The new route already reports headphones, so the switch itself pauses the stream. The data
    // source listener has to move to this device for the next step to work.
    makeDefault(second);
    ASSERT_TRUE(waitFor([&] { return banner() == "Paused • USB Audio"; }));
    // Only the new route's own data source can tell that its headphones went.
    hardware_->changeProperty(second, dataSource, audio_data_source::kLineOut);
    ASSERT_TRUE(waitFor([&] { return c.isStreaming().get(); }));
    // The first start plus two resumes, one for each time the headphones went.
    EXPECT_EQ(starts(), 3u);
    // A listener left behind on the first device would make this 4.
    EXPECT_EQ(hardware_->listenerCount(), 3u); // default device, device list, one data source

    coordinator_.reset();
    EXPECT_EQ(hardware_->listenerCount(), 0u);
}

// The stored setting is applied while the coordinator is being built, before the monitor runs.
TEST_F(MonitorTest, AStoredPauseSettingDoesNotBreakTheListeners)
{
    const auto output = hardware_->addDevice(simulated_device::output("out", "USB Audio", audio_transport::kUSB));
    // Must be stored before the coordinator is created, as it is read during construction.
    defaults_->set(StereoCoordinator::autoPauseHeadphonesKey, false);
    auto& c = createWithPair();
    c.setAutoPauseOnHeadphones(true);
    startAndComplete(c);
    // The pause below needs both the setting turned back on and a live data source listener on the
    // default device.
    hardware_->changeProperty(output, {audio_property::kDataSource, AudioScope::output}, audio_data_source::kHeadphones);
    EXPECT_TRUE(waitFor([&] { return banner() == "Paused • USB Audio"; }));
}

// MARK: Sleep, wake and termination

TEST_F(MonitorTest, SleepWhileStreamingStopsWithinTheDelayAndWritesThePendingMirror)
{
    auto& c = createWithPair();
    startAndComplete(c);
    // Gives the meter a level above zero, so that the zero expected after sleep proves a reset.
    feedSound();
    ASSERT_GT(c.dsp()->leftMeterLevel(), 0.0f);
    c.dsp()->masterVolume.set(0.25f); // its mirror is pending for 0.18 s
    systemEvents_->setSleepDelay(3s);
    capture_->calls.clear();
    discovery_->calls.clear();

    systemEvents_->sleep();
    // Runs what is queued without moving the clock by 0.18 s, so the stored volume can only come
    // from a flush made by the sleep handling.
    loop_.runPending();
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(0.25));
    EXPECT_THAT(capture_->calls, Contains("stopCapture"));
    ASSERT_EQ(transmitter_->sleepStopLimits.size(), 1u);
    // The delay less the margin, less the moment the notice waited for the main queue.
    ASSERT_TRUE(transmitter_->sleepStopLimits[0].has_value());
    EXPECT_LE(*transmitter_->sleepStopLimits[0], 2500ms);
    // A 3 s delay less a 500 ms margin leaves 2500 ms at most. The lower bound allows up to half a
    // second of real time for the notice to be handled.
    EXPECT_GT(*transmitter_->sleepStopLimits[0], 2000ms);
    EXPECT_EQ(c.dsp()->leftMeterLevel(), 0.0f);
    EXPECT_EQ(banner(), "Sleeping");
    EXPECT_THAT(discovery_->calls, ElementsAre("stopDiscovery"));
    EXPECT_EQ(systemEvents_->releasedPermits(), 1u);
    EXPECT_TRUE(log_->contains(
        "Mise en veille du Mac détectée : arrêt propre de la diffusion (reprise auto au réveil=true)."));

    // After wake: searching until the 4 s check; the 1.5 s check brings the stream back.
    systemEvents_->wake();
    loop_.runPending();
    EXPECT_EQ(banner(), "Searching for speakers…");
    EXPECT_THAT(discovery_->calls, Contains("startDiscovery"));
    EXPECT_TRUE(log_->contains("Réveil du Mac détecté : recherche des enceintes et vérification des applications audio."));
    loop_.advance(1500ms);
    EXPECT_EQ(starts(), 2u);
    EXPECT_TRUE(c.isStreaming().get());
    // Goes well past the 4 s check, which must leave the banner alone when a stream is running.
    loop_.advance(10s);
    EXPECT_NE(banner(), "Ready to stream");
}

TEST_F(MonitorTest, SleepWhileIdleOnlyStopsDiscoveryAndWakeEndsReady)
{
    auto& c = createWithPair();
    c.setAutoResumeWithAssociatedApp(false);
    discovery_->calls.clear();
    systemEvents_->sleep();
    loop_.runPending();
    EXPECT_THAT(discovery_->calls, ElementsAre("stopDiscovery"));
    EXPECT_EQ(transmitter_->count("stopStreamSynchronouslyForSleep"), 0u);
    EXPECT_THAT(capture_->calls, Not(Contains("stopCapture")));
    EXPECT_TRUE(log_->contains("(reprise auto au réveil=false)."));
    // The permit is released even with no stream to stop; the system's sleep waits on it.
    EXPECT_EQ(systemEvents_->releasedPermits(), 1u);

    systemEvents_->wake();
    loop_.runPending();
    loop_.advance(1500ms);
    EXPECT_EQ(banner(), "Searching for speakers…"); // the first check leaves the banner
    EXPECT_EQ(std::ranges::count(discovery_->calls, std::string("forceRefreshDiscovery")), 1);
    // 1500 ms and 2499 ms add up to 3999 ms after wake, one millisecond short of the check that
    // ends the search.
    loop_.advance(2499ms);
    EXPECT_EQ(banner(), "Searching for speakers…");
    loop_.advance(1ms);
    EXPECT_EQ(banner(), "Ready to stream");
    loop_.advance(4s);
    // One refresh by 1.5 s and two more by 8 s after wake, none of which starts a stream.
    EXPECT_EQ(std::ranges::count(discovery_->calls, std::string("forceRefreshDiscovery")), 3);
    EXPECT_EQ(starts(), 0u);
}

TEST_F(MonitorTest, ASleepDelayShorterThanTheMarginStopsWithoutWaiting)
{
    auto& c = createWithPair();
    startAndComplete(c);
    systemEvents_->setSleepDelay(200ms);
    systemEvents_->sleep();
    loop_.runPending();
    ASSERT_EQ(transmitter_->sleepStopLimits.size(), 1u);
    // 200 ms less the 500 ms margin would be negative, so the limit is held at zero. It is still
    // passed as a value, not left empty.
    EXPECT_EQ(transmitter_->sleepStopLimits[0], std::optional<std::chrono::nanoseconds>(0ns));
}

// The system counts its wait from the notice's arrival on the bus, not from when the main queue
// got to it.
TEST_F(MonitorTest, TheSleepStopCountsFromTheNoticesArrival)
{
    // With a 3 s delay and a 500 ms margin there are 2500 ms to spend. A wait of 2000 ms leaves
    // 500 ms; 2600 ms and 4000 ms overrun it and leave zero.
    const struct {
        std::chrono::milliseconds waitedOnTheQueue;
        std::chrono::milliseconds atMost;
    } cases[] = {{2000ms, 500ms}, {2600ms, 0ms}, {4000ms, 0ms}};
    auto& c = createWithPair();
    systemEvents_->setSleepDelay(3s);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.waitedOnTheQueue.count());
        // The previous round's sleep stopped the stream, and a sleep stop is only asked for while
        // streaming.
        startAndComplete(c);
        transmitter_->sleepStopLimits.clear();
        // Backdates the arrival instead of really waiting, so the test stays fast. Time spent
        // since then can only lower the limit, which is why the table gives upper bounds.
        systemEvents_->sleep(std::chrono::steady_clock::now() - test.waitedOnTheQueue);
        loop_.runPending();
        ASSERT_EQ(transmitter_->sleepStopLimits.size(), 1u);
        ASSERT_TRUE(transmitter_->sleepStopLimits[0].has_value());
        EXPECT_LE(*transmitter_->sleepStopLimits[0], test.atMost);
        EXPECT_GE(*transmitter_->sleepStopLimits[0], 0ns);
    }
}

TEST_F(MonitorTest, TerminationFlushesThePendingMirrorAndTheChangedProfile)
{
    auto& c = createWithPair();
    loop_.advance(1s);
    c.dsp()->masterVolume.set(0.3f);
    c.dsp()->balance.set(-0.4f);
    // Called directly, with no turn of the loop afterwards: whatever must survive the exit has to
    // be written before this returns.
    c.handleApplicationWillTerminate();
    // The setting is a float widened to double. 0.3f is not exactly 0.3, so the expected value
    // takes the same conversion; 0.25 in the sleep test is exact and needs none.
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(double(0.3f)));
    EXPECT_EQ(stored(StereoCoordinator::balanceKey), DefaultsValue(double(-0.4f)));
    // Profiles are keyed by the left and right speaker identifiers joined with two bars.
    ASSERT_TRUE(c.pairSettingsProfiles().get().contains("L||R"));
    EXPECT_FLOAT_EQ(c.pairSettingsProfiles().get().at("L||R").masterVolume, 0.3f);
    EXPECT_TRUE(stored(StereoCoordinator::pairSettingsProfilesKey).has_value());
}

// MARK: Silence

TEST_F(MonitorTest, SilenceStopsOnTheFirstTickAtTheLimit)
{
    struct Case {
        int minutes;
        const char* body;
    };
    // The one-minute row also checks the singular wording of the notification.
    const Case cases[] = {{10, "No audio for 10 minutes. Streaming stopped."}, {1, "No audio for 1 minute. Streaming stopped."}};
    auto& c = createWithPair();
    c.setAutoStopOnSilenceEnabled(true);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.minutes);
        c.setAutoStopSilenceMinutes(test.minutes);
        startAndComplete(c);
        // For 10 minutes this stops at 585 s and the next step reaches 600 s; for 1 minute it is
        // 45 s, then 60 s. The second row also shows that a new start begins a new count, since
        // the ten silent minutes before it would already exceed its limit.
        loop_.advance(std::chrono::minutes(test.minutes) - 15s);
        EXPECT_TRUE(c.isStreaming().get()); // the tick before the limit goes on
        loop_.advance(15s);
        EXPECT_FALSE(c.isStreaming().get());
        EXPECT_EQ(banner(), "Sleeping after " + std::to_string(test.minutes) + " min of silence");
        EXPECT_TRUE(log_->contains("Silence prolongé détecté (" + std::to_string(test.minutes)
            + " min sans signal audio) → Arrêt automatique de la diffusion pour mise en veille des enceintes."));
        ASSERT_FALSE(notifications_->added.empty());
        EXPECT_EQ(notifications_->added.back().title, "Auto-Sleep");
        EXPECT_EQ(notifications_->added.back().body, test.body);
    }
}

TEST_F(MonitorTest, SoundRestartsTheCountAndOnlyTheMonotonicClockCounts)
{
    auto& c = createWithPair();
    c.setAutoStopOnSilenceEnabled(true);
    startAndComplete(c);
    // The main queue's clock runs ten minutes while the wall clock hardly moves: silence is
    // measured on the former.
    loop_.advance(290s);
    feedSound(); // seen by the 300 s tick: the count starts there
    // Relies on the default limit of 10 minutes. The count restarts at 300 s, so the stop is due
    // at 900 s: this step reaches 885 s and the next one 900 s. Had the sound been missed, the
    // stream would have stopped at 600 s.
    loop_.advance(10s + 585s);
    EXPECT_TRUE(c.isStreaming().get());
    loop_.advance(15s);
    EXPECT_FALSE(c.isStreaming().get());

    // Nothing ticks while disabled or idle.
    c.setAutoStopOnSilenceEnabled(false);
    startAndComplete(c);
    // Three times the default limit, so a silence check still running would have stopped the
    // stream.
    loop_.advance(30min);
    EXPECT_TRUE(c.isStreaming().get());
}

// MARK: Microphone

TEST_F(MonitorTest, MicrophoneNameFollowsTheResolverOnTheHardwareQueue)
{
    microphones_->set(PhysicalMicrophoneDevice { 7, "usb-mic", "USB Mic" });
    auto& c = create();
    std::vector<std::string> names;
    // The list is declared before the subscription that writes to it, so it is destroyed after it.
    auto watch = c.preferredMicrophoneName().subscribe([&](const std::string& name) { names.push_back(name); });
    ASSERT_TRUE(waitFor([&] { return c.preferredMicrophoneName().get() == "USB Mic"; }));

    // A device list change asks again (the first look-up is over: its answer is in).
    microphones_->set(std::nullopt);
    // An output device is enough: the change of the device list triggers the new look-up, whatever
    // was added. With no microphone resolved, the name falls back to "Mac Microphone".
    hardware_->addDevice(simulated_device::output("x", "X", audio_transport::kUSB));
    ASSERT_TRUE(waitFor([&] { return c.preferredMicrophoneName().get() == "Mac Microphone"; }));
    // The exact list shows that each name was published once, with no fallback name sent ahead of
    // the first answer.
    EXPECT_THAT(names, ElementsAre("USB Mic", "Mac Microphone"));
}

} // namespace
} // namespace tandrel::testing
