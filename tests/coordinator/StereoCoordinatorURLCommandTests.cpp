/*
 * Runs tandrel URLs through the coordinator's handleURLCommand and checks what they change, what
 * they log and which refusal they hand back to the caller. A large table covers the accepted
 * words, aliases and parameter forms, each row on a fixture of its own; the later tests cover
 * refusals, shell requests and the status file. Where calls or log lines are counted, the records
 * made during the setup are cleared first, so that only the command's own effects remain. Work
 * that a command queues shows only after the loop has run its pending items, so most checks follow
 * a runPending.
 */
#include "capture/DSPProcessor.h"
#include "platform/url/URLCommand.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers are public because the expectation lambdas, which are not members, reach them
// through a URLCase reference.
class URLCommandTest : public StreamingFixture {
public:
    // Dereferences the coordinator, so a create call must come first.
    DSPProcessor& dsp() { return *coordinator_->dsp(); }
    std::size_t starts() const { return transmitter_->count("startSynchronizedStream"); }
    // Returns the whole file as text. A missing file gives an empty string instead of an error, so
    // a comparison with the expected text fails cleanly.
    std::string statusFileText() const
    {
        std::ifstream file(directory_ / "tandrel_status.json");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

// One case of the command table, with a whole fixture of its own.
struct URLCase final : URLCommandTest {
    // The empty body makes the class concrete, so the table can build one as a local object.
    // googletest does not run such an object itself, so SetUp and TearDown are not called on it
    // and all preparation has to happen in the constructor or in the table's loop.
    void TestBody() override { }
};

// The defaults for volume, balance and delay are not zero, so a value left alone can be told from
// one reset to 0. For example, a refused delay stays at 20 while a reset one reads 0.
struct Arrange {
    bool streaming = false;
    bool connecting = false;
    bool muted = false;
    float volume = 0.5f;
    float balance = 0.5f;
    float delayMs = 20.0f;
    bool calibrating = false;
};

// The check is a function that gets the row's fixture, so one row can look at the DSP, the
// transmitter, the monitor or the log as it needs.
struct Case {
    const char* url;
    Arrange before;
    std::function<void(URLCase&)> expect;
};

// Volume and mute are checked together because a volume command can change both: setting 0 mutes,
// and setting 50 on a muted output also unmutes it.
void expectVolume(URLCase& t, float volume, bool muted)
{
    EXPECT_FLOAT_EQ(t.dsp().masterVolume.get(), volume);
    EXPECT_EQ(t.dsp().isMuted.get(), muted);
}

// Captures by value, as the builders below do, because the lambda runs long after this call has
// returned and its parameters are gone.
auto volumeIs(float volume, bool muted = false)
{
    return [=](URLCase& t) { expectVolume(t, volume, muted); };
}
auto balanceIs(float balance)
{
    return [=](URLCase& t) { EXPECT_FLOAT_EQ(t.dsp().balance.get(), balance); };
}
auto delayIs(float delay)
{
    return [=](URLCase& t) { EXPECT_FLOAT_EQ(t.dsp().interSpeakerDelayMs.get(), delay); };
}
auto startsAre(std::size_t starts)
{
    return [=](URLCase& t) { EXPECT_EQ(t.starts(), starts); };
}
// The flow began: its first step, or its end for want of a microphone, shows in the phase.
auto calibrationBegan()
{
    return [](URLCase& t) { EXPECT_NE(t.coordinator_->calibrationPhase().get(), AcousticCalibrationPhase::idle()); };
}
auto calibrationCancelled()
{
    // An idle phase alone would also fit a calibration that never began, so the log line is
    // required too.
    return [](URLCase& t) {
        EXPECT_EQ(t.coordinator_->calibrationPhase().get(), AcousticCalibrationPhase::idle());
        EXPECT_TRUE(t.log_->contains("Synchronisation acoustique annulée."));
    };
}
auto testSide(std::optional<StereoChannelSide> side)
{
    return [=](URLCase& t) { EXPECT_EQ(t.coordinator_->activeChannelTestSide().get(), side); };
}
// Compares the full list in order. An empty list therefore states that the command left the
// monitor alone.
auto monitorCalls(std::vector<std::string> calls)
{
    return [=](URLCase& t) { EXPECT_EQ(t.monitor_->calls, calls); };
}
const std::vector<std::string> kRefreshThenSelect = {"refreshAudioProcessesImmediately"};

// A plain TEST, because every row builds its own URLCase and a fixture for the whole test would
// stay unused.
TEST(URLCommandTable, EveryWordAndAliasWithItsParameters)
{
    const Arrange idle;
    // Muted at volume 0, the case where unmuting cannot just bring back the old level: the result
    // is 0.0625, one volume step, so that something is heard. Muted at 0.5, the level simply
    // returns to 0.5.
    const Arrange muted {.muted = true, .volume = 0.0f};
    // Words and parameter names ignore case, and the command may follow "tandrel:" without
    // slashes. A set parameter wins over a path value, so volume/25?set=60 gives 0.6, and the
    // first of two equal parameters wins, so set=10 beats SET=20. Volume counts in percent and is
    // clamped, with 150 giving 1.0. A delta moves in 64ths: -10 from 0.5 gives 0.40625, not 0.4.
    // Balance takes values up to 1 as they are and larger ones as percent, so 0.5 stays 0.5 and
    // -30 becomes -0.3.
    const Case cases[] = {
        // Streaming.
        {"TANDREL://TOGGLE", idle, startsAre(1)},
        {"tandrel://toggle", {.streaming = true}, [](URLCase& t) { EXPECT_EQ(t.transmitter_->count("stopStream"), 1u); }},
        {"tandrel://start", idle, startsAre(1)},
        {"tandrel://connect", idle, startsAre(1)},
        {"tandrel://on", idle, startsAre(1)},
        {"tandrel://play", idle, startsAre(1)},
        {"tandrel://start", {.connecting = true}, startsAre(0)}, // the start under way goes on alone
        {"tandrel://play", {.streaming = true}, startsAre(0)},
        {"tandrel://stop", {.streaming = true},
            [](URLCase& t) {
                EXPECT_EQ(t.transmitter_->count("stopStream"), 1u);
                EXPECT_EQ(t.coordinator_->statusBanner().get(), "Paused");
            }},
        {"tandrel://disconnect", {.connecting = true},
            [](URLCase& t) { EXPECT_EQ(t.transmitter_->count("stopStream"), 1u); }},
        {"tandrel://off", {.streaming = true}, [](URLCase& t) { EXPECT_EQ(t.transmitter_->count("stopStream"), 1u); }},
        {"tandrel://pause", idle,
            [](URLCase& t) {
                // Nothing is running, so pause must not send a stop, and the banner must not claim
                // that something was paused.
                EXPECT_EQ(t.transmitter_->count("stopStream"), 0u);
                EXPECT_EQ(t.coordinator_->statusBanner().get(), "Ready to stream");
            }},
        // Mute.
        {"tandrel://mute", idle, volumeIs(0.5f, true)},
        {"tandrel://mute", {.muted = true}, volumeIs(0.5f, true)},
        {"tandrel://unmute", muted, volumeIs(0.0625f)},
        {"tandrel://unmute", idle, volumeIs(0.5f)},
        {"tandrel://toggle-mute", idle, volumeIs(0.5f, true)},
        {"tandrel://togglemute", {.muted = true}, volumeIs(0.5f)},
        // Volume.
        {"tandrel://volume-up", idle, volumeIs(0.5625f)},
        {"tandrel://volumeup", idle, volumeIs(0.5625f)},
        {"tandrel://volume-down", idle, volumeIs(0.4375f)},
        {"tandrel://volumedown", idle, volumeIs(0.4375f)},
        {"tandrel://volume?set=50", {.volume = 0.2f}, volumeIs(0.5f)},
        {"tandrel://volume?Set=30", idle, volumeIs(0.3f)},
        {"tandrel://volume/25", idle, volumeIs(0.25f)},
        {"tandrel:volume/40", idle, volumeIs(0.4f)},
        {"tandrel://volume/25?set=60", idle, volumeIs(0.6f)},
        {"tandrel://volume?set=150", idle, volumeIs(1.0f)},
        {"tandrel://volume?set=-20", idle, volumeIs(0.0f, true)},
        {"tandrel://volume?set=0", idle, volumeIs(0.0f, true)},
        {"tandrel://volume?set=50", muted, volumeIs(0.5f)},
        {"tandrel://volume?set=.5e2", {.volume = 0.2f}, volumeIs(0.5f)},
        {"tandrel://volume?set=+5", idle, volumeIs(0.05f)},
        {"tandrel://volume?delta=-10", idle, volumeIs(0.5f - 6.0f / 64.0f)},
        {"tandrel://volume?set=10&SET=20", idle, volumeIs(0.1f)},
        {"tandrel://volume", idle, volumeIs(0.5f)},
        {"tandrel://volume?set=nan", idle, volumeIs(0.5f)},
        {"tandrel://volume?set=inf", idle, volumeIs(0.5f)},
        {"tandrel://volume?set=0x10", idle, volumeIs(0.5f)},
        {"tandrel://volume?set=1e999", idle, volumeIs(1.0f)},
        {"tandrel://volume?set=%205", idle, volumeIs(0.5f)},
        {"tandrel://volume?set=5%25", idle, volumeIs(0.5f)},
        {"tandrel://volume?delta=abc", idle, volumeIs(0.5f)},
        // Balance.
        {"tandrel://balance/100", idle, balanceIs(1.0f)},
        {"tandrel://balance/1", {.balance = 0.0f}, balanceIs(1.0f)},
        {"tandrel://balance?set=-30", idle, balanceIs(-0.3f)},
        {"tandrel://balance?set=0.5", {.balance = 0.0f}, balanceIs(0.5f)},
        {"tandrel://balance?set=250", idle, balanceIs(1.0f)},
        {"tandrel://balance/CENTER", idle, balanceIs(0.0f)},
        {"tandrel://balance/Centre", idle, balanceIs(0.0f)},
        {"tandrel://balance", idle, balanceIs(0.0f)},
        {"tandrel://balance/left", idle, balanceIs(0.5f)},
        {"tandrel://balance?set=nan", idle, balanceIs(0.5f)},
        // Delay.
        {"tandrel://delay?set=12,5", idle, delayIs(12.5f)},
        {"tandrel://delay/-7.5", idle, delayIs(-7.5f)},
        {"tandrel:delay/40", idle, delayIs(40.0f)},
        {"tandrel://delay?set=9999", idle, delayIs(2500.0f)},
        {"tandrel://delay", idle,
            [](URLCase& t) {
                // A delay without a value is a reset, not a question: it sets 0 and also forgets
                // the calibration stored for the pair. The loop below stores a profile beforehand,
                // without which the empty check would prove nothing.
                EXPECT_FLOAT_EQ(t.dsp().interSpeakerDelayMs.get(), 0.0f);
                EXPECT_THAT(t.coordinator_->calibratedProfiles().get(), IsEmpty());
            }},
        {"tandrel://delay?set=soon", idle, delayIs(0.0f)},
        {"tandrel://delay?set=1e40", idle, delayIs(2500.0f)},
        {"tandrel://delay?set=inf", idle, delayIs(20.0f)},
        // Sides.
        {"tandrel://swap", idle,
            [](URLCase& t) {
                // Without a stream the swap exchanges the sides only and must not start playback.
                EXPECT_EQ(t.discovery_->leftSpeakerID().get(), "R");
                EXPECT_EQ(t.starts(), 0u);
            }},
        {"tandrel://swap", {.streaming = true},
            [](URLCase& t) {
                EXPECT_EQ(t.discovery_->leftSpeakerID().get(), "R");
                EXPECT_EQ(t.starts(), 1u); // the running stream restarts with the sides exchanged
            }},
        // Sources.
        {"tandrel://source?mode=ALL", idle, monitorCalls({"selectAllSystemAudio"})},
        {"tandrel://source/All", idle, monitorCalls({"selectAllSystemAudio"})},
        {"tandrel://source?app=music", idle,
            monitorCalls({"refreshAudioProcessesImmediately", "selectOnly:com.example.Music"})},
        {"tandrel://source/COM.EXAMPLE.PLAYER", idle,
            monitorCalls({"refreshAudioProcessesImmediately", "selectOnly:com.example.Player"})},
        {"tandrel://source/org.other.NotRunning", idle,
            monitorCalls({"refreshAudioProcessesImmediately", "selectOnly:org.other.NotRunning"})},
        {"tandrel://source", idle, monitorCalls({})},
        // Channel tests and calibration.
        {"tandrel://test-left", {.streaming = true}, testSide(StereoChannelSide::left)},
        {"tandrel://testleft", {.streaming = true}, testSide(StereoChannelSide::left)},
        {"tandrel://test-right", {.streaming = true}, testSide(StereoChannelSide::right)},
        {"tandrel://testright", {.streaming = true}, testSide(StereoChannelSide::right)},
        {"tandrel://calibrate", idle, calibrationBegan()},
        {"tandrel://sync", idle, calibrationBegan()},
        {"tandrel://autosync", idle, calibrationBegan()},
        {"tandrel://measure-latency", idle, calibrationBegan()},
        {"tandrel://latency", idle, calibrationBegan()},
        {"tandrel://cancel-calibration", {.calibrating = true}, calibrationCancelled()},
        {"tandrel://cancel-sync", {.calibrating = true}, calibrationCancelled()},
        {"tandrel://stop-calibration", {.calibrating = true}, calibrationCancelled()},
        {"tandrel://reset-isolation", idle,
            [](URLCase& t) {
                // The loop turns the isolation on before the command, so false here is the
                // command's work. The routing is then applied again with the selected mode and the
                // two targets set there, hence "selected:2".
                EXPECT_FALSE(t.capture_->calibrationIsolation);
                EXPECT_EQ(t.monitor_->calls, kRefreshThenSelect);
                EXPECT_EQ(t.capture_->calls.back(), "applyRoutingConfiguration:selected:2");
                EXPECT_TRUE(t.log_->contains("Isolation calibration forcée à false via URL."));
            }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.url);
        // A new fixture for each row keeps volume, calls and log lines from leaking into the next
        // one.
        URLCase t;
        // Two apps contain the word "music", and app=music must pick com.example.Music. A bundle
        // id in capitals finds the listed spelling, while an id that is not in this list is
        // selected as written.
        t.monitor_->setVisibleApps({{"com.example.Player", "Player", {}, {}, {}, false, true},
            {"com.example.Music", "Apple MUSIC", {}, {}, {}, false, true},
            {"com.example.Music2", "Music Two", {}, {}, {}, false, true}});
        t.monitor_->targets = {123, 456};
        t.monitor_->routing.set(AudioRoutingMode::selectedApps);
        t.capture_->calibrationIsolation = true;
        auto& c = t.createWithPair();
        t.loop_.advance(1s); // the pair's settings are in place
        // The key joins the left and right ids with "||", in that order. The profile's 20 ms
        // equals the default delay of a row, so both agree before the command.
        c.setCalibratedProfiles({{"L||R", {"L", "R", 20.0f, {}, "Mic", std::nullopt, std::nullopt}}});
        // Written after the advance, so that the settings applied for the pair do not replace the
        // values a row asks for.
        t.dsp().masterVolume.set(test.before.volume);
        t.dsp().balance.set(test.before.balance);
        t.dsp().interSpeakerDelayMs.set(test.before.delayMs);
        t.dsp().isMuted.set(test.before.muted);
        // Puts the phase in place directly, so the cancel rows need neither a microphone nor a
        // real measurement.
        if (test.before.calibrating)
            c.setCalibrationPhase(AcousticCalibrationPhase::listeningLeft());
        if (test.before.streaming)
            t.startAndComplete(c);
        // A held start does not complete, so the coordinator is still connecting when the URL
        // arrives. The script has to be queued before startStreaming, which uses it.
        if (test.before.connecting) {
            FakeTransmitter::Script held;
            held.held = true;
            t.transmitter_->scriptStart(held);
            c.startStreaming(false);
        }
        // Finishes the work of the preparation before the records are cleared. In the other order
        // its late calls would be counted as the command's, and a row such as startsAre(0) could
        // fail for no reason.
        t.loop_.runPending();
        t.monitor_->calls.clear();
        t.capture_->calls.clear();
        t.transmitter_->calls.clear();
        t.log_->clear();

        c.handleURLCommand(test.url);
        t.loop_.runPending();
        EXPECT_TRUE(t.log_->contains(std::string("Commande URL reçue: ") + test.url));
        test.expect(t);
    }
}

TEST_F(URLCommandTest, VolumeShowsTheDisplayAndShellRequestsRun)
{
    auto& c = create();
    int settings = 0;
    int intros = 0;
    c.setOnRequestOpenSettings([&] { ++settings; });
    c.setOnRequestReplayIntro([&] { ++intros; });

    c.handleURLCommand("tandrel://volume?set=0");
    // An assertion that ends the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(volumeDisplay_->shown.empty());
    EXPECT_EQ(volumeDisplay_->shown.back(), std::make_pair(0.0f, true));

    // The handlers run inside handleURLCommand, so the counters are right without running the
    // loop. The three words and the two below also show that case and missing slashes do not
    // matter.
    for (auto url : {"tandrel://settings", "tandrel://preferences", "tandrel://REGLAGES"})
        c.handleURLCommand(url);
    for (auto url : {"tandrel://intro", "tandrel:Replay-Intro"})
        c.handleURLCommand(url);
    EXPECT_EQ(settings, 3);
    EXPECT_EQ(intros, 2);

    // Without a handler the request does nothing.
    c.setOnRequestOpenSettings(nullptr);
    c.handleURLCommand("tandrel://settings");
    EXPECT_EQ(settings, 3);
}

TEST_F(URLCommandTest, OtherSchemesAreSilentUnknownWordsSaidOnce)
{
    auto& c = createWithPair();
    log_->clear();
    // The scheme must match in full: "tandrelx" only begins like the right one, and "toggle" has
    // no scheme. Such URLs return no reason either, so a caller cannot take nullopt as proof that
    // a command ran.
    for (auto url : {"http://toggle", "toggle", "", "tandrelx://toggle", "mailto:toggle"})
        EXPECT_EQ(c.handleURLCommand(url), std::nullopt);
    EXPECT_THAT(log_->lines(), IsEmpty());

    // The returned reason is the same text that the error line carries. A broken escape such as
    // %zz is kept literally, so it shows up in the message as it was typed.
    EXPECT_EQ(c.handleURLCommand("tandrel://launch-rockets?set=1"), "unknown command \"launch-rockets\"");
    EXPECT_EQ(c.handleURLCommand("tandrel://"), "no command");
    EXPECT_EQ(c.handleURLCommand("tandrel://%zz/%4"), "unknown command \"%zz\"");
    loop_.runPending();
    EXPECT_THAT(log_->lines(),
        ElementsAre("I Commande URL reçue: tandrel://launch-rockets?set=1",
            "E Commande URL ignorée : unknown command \"launch-rockets\"", "I Commande URL reçue: tandrel://",
            "E Commande URL ignorée : no command", "I Commande URL reçue: tandrel://%zz/%4",
            "E Commande URL ignorée : unknown command \"%zz\""));
    EXPECT_EQ(starts(), 0u);

    // A control character in the URL cannot forge a second log line.
    log_->clear();
    c.handleURLCommand("tandrel://bogus\nFAKE line");
    EXPECT_THAT(log_->lines(), ElementsAre("I Commande URL reçue: tandrel://bogus\\nFAKE line",
                                   "E Commande URL refusée : control character in the command (U+000A)"));
}

// A value that is no number is said, once in the log and to the caller, and changes nothing.
TEST_F(URLCommandTest, ValuesThatAreNoNumbersAreSaidAndChangeNothing)
{
    // Neither value is 0, so a bad text that was read as 0 would show up in the checks. 0x40 taken
    // as hexadecimal would be 64 and move the volume to 0.64.
    auto& c = createWithPair();
    dsp().masterVolume.set(0.5f);
    dsp().balance.set(0.25f);
    const struct {
        const char* url;
        const char* reason;
    } cases[] = {
        {"tandrel://volume?set=NaN", "volume: \"NaN\" is not a number"},
        {"tandrel://volume?set=inf", "volume: \"inf\" is not a number"},
        {"tandrel://volume/0x40", "volume: \"0x40\" is not a number"},
        {"tandrel://volume?delta=-infinity", "volume: \"-infinity\" is not a number"},
        {"tandrel://balance?set=left", "balance: \"left\" is not a number"},
        {"tandrel://source?mode=some", "source: unknown mode \"some\""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.url);
        log_->clear();
        EXPECT_EQ(c.handleURLCommand(test.url), test.reason);
        EXPECT_EQ(log_->count("E Commande URL ignorée : "), 1u);
        EXPECT_TRUE(log_->contains(std::string("E Commande URL ignorée : ") + test.reason));
        EXPECT_FLOAT_EQ(dsp().masterVolume.get(), 0.5f);
        EXPECT_FLOAT_EQ(dsp().balance.get(), 0.25f);
    }

    // Nothing asked, nothing said.
    EXPECT_EQ(c.handleURLCommand("tandrel://volume"), std::nullopt);
    // A good value still works after the refusals: 40 gives 0.4.
    EXPECT_EQ(c.handleURLCommand("tandrel://volume?set=40"), std::nullopt);
    EXPECT_FLOAT_EQ(dsp().masterVolume.get(), 0.4f);
}

// A finite delay, however large, is limited to the DSP's range before it becomes a float; "nan"
// and "inf" are said once and change nothing; a text that is no number resets the delay and
// forgets the pair's calibration, with the reset's own line.
TEST_F(URLCommandTest, DelaysAreLimitedNonFiniteOnesRefusedAndOtherTextResets)
{
    // 1e40 is beyond the range of a float and 1e999 beyond that of a double, yet both are finite
    // as written and end at the limit. 3,4e38 uses a decimal comma and lies just under the largest
    // float. 1e-999 underflows to 0, which is a real value and not a reset.
    const struct {
        const char* value;
        float delay;
        std::optional<std::string> refusal;
    } cases[] = {
        {"1e40", 2500.0f, std::nullopt},
        {"-1e40", -2500.0f, std::nullopt},
        {"1e999", 2500.0f, std::nullopt},
        {"3,4e38", 2500.0f, std::nullopt},
        {"-2500", -2500.0f, std::nullopt},
        {"1e-999", 0.0f, std::nullopt},
        {"nan", 30.0f, "delay: \"nan\" is not a finite number"},
        {"-Infinity", 30.0f, "delay: \"-Infinity\" is not a finite number"},
        {"inf", 30.0f, "delay: \"inf\" is not a finite number"},
        {"abc", 0.0f, std::nullopt},
    };
    auto& c = createWithPair();
    loop_.advance(1s); // the pair's settings are in place
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value);
        // Restored for every row, since the row before may have changed the delay or forgotten the
        // profile.
        c.setCalibratedProfiles({{"L||R", {"L", "R", 30.0f, {}, "Mic", std::nullopt, std::nullopt}}});
        dsp().interSpeakerDelayMs.set(30.0f);
        loop_.runPending();
        log_->clear();
        EXPECT_EQ(c.handleURLCommand(std::string("tandrel://delay?set=") + test.value), test.refusal);
        loop_.runPending();
        EXPECT_FLOAT_EQ(dsp().interSpeakerDelayMs.get(), test.delay);
        EXPECT_EQ(log_->count("E Commande URL ignorée : "), test.refusal ? 1u : 0u);
        if (test.refusal) {
            EXPECT_TRUE(log_->contains("E Commande URL ignorée : " + *test.refusal));
        }
        // Both 1e-999 and abc end at 0 ms, so the delay alone cannot tell them apart. Only the
        // reset empties the profiles and writes its own log line.
        const bool reset = std::string_view(test.value) == "abc";
        EXPECT_EQ(c.calibratedProfiles().get().empty(), reset);
        EXPECT_EQ(log_->contains("Délai inter-enceintes réinitialisé (0 ms)"), reset);
    }
}

// Nothing that decodes to a control character, and no part longer than a name, reaches a command:
// one error line each, and nothing changes.
TEST_F(URLCommandTest, ControlCharactersAndOverlongPartsAreRefused)
{
    auto& c = createWithPair();
    // Read before the loop, to compare every refused command against the untouched state.
    const float volume = c.dsp()->masterVolume.get();
    const auto selection = monitor_->selectedBundleIDs().get();
    // Reasons are matched as part of a log line, so some rows give the code point and others leave
    // it out. %C2%9B decodes to U+009B, a control character although both bytes are above 0x7F.
    // %C0%AF is an overlong form, %ED%A0%80 a surrogate, %FF never occurs in UTF-8, and %E2%82
    // stops before its third byte. A part of 1025 bytes is the shortest that is refused. The last
    // URL breaks both limits and is reported for its total length.
    const struct {
        std::string url;
        std::string reason;
    } cases[] = {
        {"tandrel://source?app=%00evil%0Aline%1B[31mred", "control character in the parameter \"app\""},
        {"tandrel://source/%1B[31mred", "control character in an argument"},
        {"tandrel:source/evil%09app", "control character in an argument"},
        {"tandrel://source?app=evil%7F", "control character in the parameter \"app\""},
        {"tandrel://volume?set=50%00", "control character in the parameter \"set\""},
        {"tandrel://volume?se%0At=50", "control character in a parameter name"},
        {"tandrel://volu%0Dme?set=50", "control character in the command"},
        {"tandrel:volu%0Ame/50", "control character in the command"},
        // A terminal's CSI and a right-to-left override that would show "exe.txt" for "txt.exe".
        {"tandrel://source?app=%C2%9B31mX%E2%80%AEexe.txt", "control character in the parameter \"app\" (U+009B)"},
        {"tandrel://source?app=X%E2%80%AEexe.txt", "control character in the parameter \"app\" (U+202E)"},
        {"tandrel://source/%C2%85", "control character in an argument (U+0085)"},
        {"tandrel://source?app=%E2%80%AA", "control character in the parameter \"app\" (U+202A)"},
        {"tandrel://source?app=%E2%81%A9", "control character in the parameter \"app\" (U+2069)"},
        {"tandrel://vol%E2%81%A6ume?set=50", "control character in the command (U+2066)"},
        // The bidirectional marks reorder as the overrides do.
        {"tandrel://source?app=X%E2%80%8Eexe", "control character in the parameter \"app\" (U+200E)"},
        {"tandrel://source/X%E2%80%8Fexe", "control character in an argument (U+200F)"},
        {"tandrel://source?app=X%D8%9Cexe", "control character in the parameter \"app\" (U+061C)"},
        {"tandrel://source?app=%C0%AF", "invalid UTF-8 in the parameter \"app\""},
        {"tandrel://source?app=%ED%A0%80", "invalid UTF-8 in the parameter \"app\""},
        {"tandrel://source?app=%FF", "invalid UTF-8 in the parameter \"app\""},
        {"tandrel://volume?set=5%E2%82", "invalid UTF-8 in the parameter \"set\""},
        {"tandrel://source?app=" + std::string(URLCommand::kMaxPartBytes + 1, 'a'),
         "the parameter \"app\" longer than 1024 bytes"},
        {"tandrel://source/" + std::string(URLCommand::kMaxPartBytes + 1, 'a'), "an argument longer than 1024 bytes"},
        {"tandrel://source?app=" + std::string(URLCommand::kMaxURLBytes, 'a'), "octets, plus que 16384"},
    };
    for (const auto& test : cases) {
        // Cut to 60 characters because the longest URLs here run to thousands of bytes.
        SCOPED_TRACE(test.url.substr(0, 60));
        log_->clear();
        const auto refusal = c.handleURLCommand(test.url);
        loop_.runPending();
        // Refused is worded differently from ignored, which is used for unknown words and bad
        // values, so this count also shows which check stopped the URL.
        EXPECT_EQ(log_->count("E Commande URL refusée : "), 1u);
        EXPECT_TRUE(log_->contains(test.reason));
        EXPECT_TRUE(refusal.has_value()); // for the launch that sent it
        EXPECT_EQ(c.dsp()->masterVolume.get(), volume);
        EXPECT_EQ(monitor_->selectedBundleIDs().get(), selection);
    }
    // Nothing was stored either. This has to be checked before the accepted source command below,
    // which does change the selection.
    EXPECT_FALSE(defaults_->contains("Tandrel.SelectedBundleIDs"));

    // Printable text, escapes that stay literal, text of other scripts and the joiner of an
    // emoji sequence still run.
    EXPECT_EQ(c.handleURLCommand("tandrel://source?app=Caf%C3%A9%20%zz%C2%A0%E2%80%94%F0%9F%91%A8%E2%80%8D%F0%9F%91%A9"),
        std::nullopt);
    // The broken escape %zz stays as text while its neighbours are decoded. The joiner U+200D is
    // kept although the next two code points, U+200E and U+200F, are refused above.
    EXPECT_EQ(monitor_->selectedBundleIDs().get(),
        std::set<std::string>{"Café %zz\u00A0\u2014\U0001F468\u200D\U0001F469"});
}

TEST_F(URLCommandTest, StatusReplacesThePrivateFileAndLogsTheMeters)
{
    monitor_->targets = {123, 456};
    auto& c = create();
    diagnostics_->answer = std::string("{\n  \"first\": 1\n}");
    c.handleURLCommand("tandrel://status");
    loop_.runPending();
    EXPECT_EQ(statusFileText(), "{\n  \"first\": 1\n}");
    struct stat info {};
    // Asserted because the mode checked next means nothing if stat failed. The expected 0600 lets
    // only the owner read and write the file.
    ASSERT_EQ(::stat((directory_ / "tandrel_status.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(log_->contains("Tandrel status: VU L=0.000 R=0.000, stream=false, iso=false, mode=all, targets=[123, 456]"));

    // A second answer, now with the selected mode and isolation on, shows that the file is
    // replaced as a whole and that the log line follows the current state.
    diagnostics_->answer = std::string("{\n  \"second\": 2\n}");
    monitor_->routing.set(AudioRoutingMode::selectedApps);
    capture_->calibrationIsolation = true;
    c.handleURLCommand("tandrel://dump-state");
    loop_.runPending();
    EXPECT_EQ(statusFileText(), "{\n  \"second\": 2\n}");
    EXPECT_TRUE(log_->contains("Tandrel status: VU L=0.000 R=0.000, stream=false, iso=true, mode=selected, targets=[123, 456]"));

    // A snapshot that cannot be made leaves the last file and says why.
    diagnostics_->answer = Error{"Diagnostics", 1, "non-finite number at transmitter.rtpDelta"};
    c.handleURLCommand("tandrel://diagnostic");
    loop_.runPending();
    EXPECT_EQ(statusFileText(), "{\n  \"second\": 2\n}");
    EXPECT_TRUE(log_->contains("E Fichier d'état non écrit : non-finite number at transmitter.rtpDelta"));
}

TEST_F(URLCommandTest, StatusInAnUnwritableDirectoryIsOneErrorLineAndNoFile)
{
    // Built by hand instead of through create(), because the status path has to be changed before
    // the coordinator takes the environment.
    auto env = environment();
    env.statusFilePath = directory_ / "missing" / "tandrel_status.json";
    coordinator_ = StereoCoordinator::create(std::move(env));
    coordinator_->handleURLCommand("tandrel://status");
    loop_.runPending();
    // The path must appear exactly once, so the failure is said but not repeated. The missing
    // folder is not created, and the meters are logged all the same, as that line does not depend
    // on the write.
    EXPECT_EQ(log_->count((directory_ / "missing" / "tandrel_status.json").string()), 1u);
    EXPECT_FALSE(std::filesystem::exists(directory_ / "missing"));
    EXPECT_TRUE(log_->contains("Tandrel status: VU"));
}

// Status commands queued behind one another share one pending build: however many arrive, at
// most two snapshots are made, and the file shows the newest state.
TEST_F(URLCommandTest, QueuedStatusRequestsBuildAtMostTwoSnapshots)
{
    auto& c = create();
    // All of these are queued before the loop runs, so the commands stand directly behind one
    // another. The lambdas hold c by reference, which works because runPending empties the queue
    // while c still exists.
    for (int i = 0; i < 2000; ++i)
        mainQueue().async([&c] { c.handleURLCommand("tandrel://status"); });
    // Queued behind the last command. The file must show this answer, so a build made at the first
    // command and never repeated would fail the test.
    mainQueue().async([this] { diagnostics_->answer = std::string("{\n  \"newest\": 1\n}"); });
    loop_.runPending();
    // The bounds leave open whether one or two builds happen. The meters line comes once for each
    // snapshot, while the line for a received URL still comes for each of the 2000 commands.
    EXPECT_GE(diagnostics_->snapshots, 1);
    EXPECT_LE(diagnostics_->snapshots, 2);
    EXPECT_EQ(static_cast<int>(log_->count("Tandrel status: VU")), diagnostics_->snapshots);
    EXPECT_EQ(statusFileText(), "{\n  \"newest\": 1\n}");
    EXPECT_EQ(log_->count("Commande URL reçue: tandrel://status"), 2000u);

    // A later request builds again.
    const int before = diagnostics_->snapshots;
    // Shows that the pending mark is cleared once a build is done; if it stayed set, every later
    // status request would be dropped.
    c.handleURLCommand("tandrel://status");
    loop_.runPending();
    EXPECT_EQ(diagnostics_->snapshots, before + 1);
    EXPECT_EQ(log_->count("Tandrel status: VU"), static_cast<std::size_t>(diagnostics_->snapshots));
}

} // namespace
} // namespace tandrel::testing
