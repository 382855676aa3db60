/*
 * Sends stream topology reports through a fake transmitter and checks how the coordinator answers:
 * its state, status banner, DSP output mode, notices and the timer that retries a missing speaker.
 * A test builds a coordinator, completes a start, sends a report and runs the loop's pending work
 * before it reads any result. Time is moved by the loop's advance, so the timer checks are exact
 * and need no real waiting. Retries, stops and attachments are read back from the call records
 * that the fakes keep.
 */
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TopologyTest = StreamingFixture;

const auto kStereo = StreamTopologyState::stereo("L", "R");
const auto kLeftAlone = StreamTopologyState::monoFallback("LEFT", "L", "RIGHT");

// Matches on the prefix because a recorded call goes on with the side and the speaker, as in
// tryAttachMissingSpeaker:right:R, and both sides must count. The record is not emptied in these
// tests, so a caller interested in one period compares the numbers before and after it.
std::size_t attempts(const FakeTransmitter& transmitter)
{
    return std::count_if(transmitter.calls.begin(), transmitter.calls.end(),
        [](const std::string& call) { return call.starts_with("tryAttachMissingSpeaker"); });
}

// Each report in turn, as the transmitter makes it while a pair streams.
TEST_F(TopologyTest, ReportsSetBannerModeTimerAndNotices)
{
    // The steps run in order on one coordinator, so each starts from the state the one before it
    // left. Moving or removing a step can change the notice expected of the next.
    struct Step {
        const char* name;
        std::optional<SingleSpeakerMode> mode; // changed before the report
        StreamTopologyState report;
        std::string banner;
        DSPOutputMode dspMode;
        bool timerRuns;
        std::optional<std::string> notice; // title + ": " + body
    };
    // The previous state decides the notice: stereo after mono announces the return, while stereo
    // after a lost connection says nothing. The DSP enters its fallback mode only for the
    // mix-down; with a dedicated channel it stays in stereo although one speaker plays.
    const Step steps[] = {
        {"mono mix-down", std::nullopt, kLeftAlone, "Mono on L • Waiting for right", DSPOutputMode::monoFallback, true,
            "One Speaker Available: Streaming mono to L while waiting for the other speaker."},
        {"the same report again", std::nullopt, kLeftAlone, "Mono on L • Waiting for right",
            DSPOutputMode::monoFallback, true, std::nullopt},
        {"back to stereo", std::nullopt, kStereo, "Streaming stereo", DSPOutputMode::stereo, false,
            "Stereo Restored: L and R are streaming again."},
        {"dedicated channel", SingleSpeakerMode::dedicatedChannel, StreamTopologyState::monoFallback("RIGHT", "R", "LEFT"),
            "Right channel on R • Waiting for left", DSPOutputMode::stereo, true,
            "One Speaker Available: Streaming right audio to R while waiting for the other speaker."},
        {"both lost while one played", std::nullopt, StreamTopologyState::disconnected(), "Connection lost",
            DSPOutputMode::stereo, false, std::nullopt},
        {"stereo again", SingleSpeakerMode::monoMixdown, kStereo, "Streaming stereo", DSPOutputMode::stereo, false,
            std::nullopt},
        {"taken over", std::nullopt, StreamTopologyState::standbyExternalTakeover("R", "busy"), "Paused • R in use",
            DSPOutputMode::stereo, false, "Streaming Paused: Another device is using R."},
    };
    auto& c = createWithPair();
    startAndComplete(c);
    // Recovery goes by the fake's connection flags, not by the report, when it picks the sides to
    // try. With left marked as connected, only right is left to attach.
    transmitter_->leftConnected = true;
    notifications_->added.clear();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.mode)
            c.setSingleSpeakerMode(*step.mode);
        transmitter_->reportTopology(step.report);
        loop_.runPending();
        EXPECT_EQ(c.topologyState().get(), step.report);
        EXPECT_EQ(c.statusBanner().get(), step.banner);
        EXPECT_EQ(c.dsp()->outputMode.get(), step.dspMode);
        std::vector<std::string> notices;
        for (const auto& request : notifications_->added)
            notices.push_back(request.title + ": " + request.body);
        if (step.notice)
            EXPECT_THAT(notices, ElementsAre(*step.notice));
        else
            EXPECT_THAT(notices, IsEmpty());
        notifications_->added.clear();
        // The timer shows only through its effect: after one full interval the number of attempts
        // has grown if it runs and is unchanged if it does not. The earlier number is needed
        // because steps before this one have already added attempts.
        const auto before = attempts(*transmitter_);
        loop_.advance(StereoCoordinator::monoRecoveryInterval);
        EXPECT_EQ(attempts(*transmitter_) > before, step.timerRuns);
    }
    EXPECT_THAT(capture_->calls, Contains("stopCapture")); // the takeover stopped capture
}

TEST_F(TopologyTest, ConnectionLostNoticeOnlyFromStereoWithAnError)
{
    auto& c = createWithPair();
    startAndComplete(c);
    transmitter_->reportTopology(StreamTopologyState::disconnected());
    loop_.runPending();
    EXPECT_THAT(notifications_->added, IsEmpty()); // no error known
    EXPECT_EQ(c.statusBanner().get(), "Connection lost");
    EXPECT_THAT(capture_->calls, Contains("stopCapture"));

    // The scripted start brings in an error that is still known after the second start. When the
    // stream then drops from stereo, its message becomes the body of the notice.
    transmitter_->scriptStart({Error{"RAOPSession", -3, "Broken pipe"}, std::nullopt, false});
    startAndComplete(c);
    startAndComplete(c);
    transmitter_->reportTopology(StreamTopologyState::disconnected());
    loop_.runPending();
    ASSERT_EQ(notifications_->added.size(), 1u);
    EXPECT_EQ(notifications_->added[0].title, "Connection Lost");
    EXPECT_EQ(notifications_->added[0].body, "Broken pipe");

    // After a stop, a late report finds nothing playing: the banner stays.
    c.stopStreaming(true);
    transmitter_->reportTopology(StreamTopologyState::disconnected());
    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Paused");
}

// The reports come at 0 s and 3 s. Nothing is tried at 5 s, the first attempt comes at 8 s, five
// seconds after the second report, and the timer then repeats, giving the second attempt at 13 s.
TEST_F(TopologyTest, RepeatedMonoReportRestartsTheTimerWithoutASecondNotice)
{
    auto& c = createWithPair();
    startAndComplete(c);
    transmitter_->leftConnected = true;
    transmitter_->reportTopology(kLeftAlone);
    loop_.runPending();
    loop_.advance(3s);
    transmitter_->reportTopology(kLeftAlone);
    loop_.runPending();
    loop_.advance(2s);
    EXPECT_EQ(attempts(*transmitter_), 0u); // 5 s after the first report, but only 2 s after the second
    loop_.advance(3s);
    EXPECT_EQ(transmitter_->calls.back(), "tryAttachMissingSpeaker:right:R");
    EXPECT_EQ(notifications_->added.size(), 1u);
    loop_.advance(5s);
    EXPECT_EQ(attempts(*transmitter_), 2u);
    (void)c;
}

// The report still names RIGHT as missing, but no right speaker is assigned, so there is nothing
// to wait for and the banner loses its "Waiting for" part. Twenty seconds cover four recovery
// intervals.
TEST_F(TopologyTest, OneSpeakerSelectedGetsNoTimerAndNoNotice)
{
    discovery_->setSpeakers({makeSpeaker("L")});
    assign("L", std::nullopt);
    auto& c = create();
    startAndComplete(c);
    transmitter_->leftConnected = true;
    transmitter_->reportTopology(kLeftAlone);
    loop_.runPending();
    EXPECT_EQ(c.statusBanner().get(), "Mono on L");
    loop_.advance(20s);
    EXPECT_EQ(attempts(*transmitter_), 0u);
    EXPECT_THAT(notifications_->added, IsEmpty());
}

TEST_F(TopologyTest, RecoveryTriesLeftThenRightAndPrefersTheSpeakerJustFound)
{
    auto& c = createWithPair();
    startAndComplete(c);
    transmitter_->reportTopology(kLeftAlone); // as reported; the flags say both are gone
    loop_.runPending();
    // Keeps the id R but has a new address. It reaches the coordinator through the discovery
    // report alone, so a recovery that looked R up in the speaker list would attach the old
    // address.
    const auto moved = makeSpeaker("R", SpeakerTransportKind::airPlay, std::nullopt, "127.0.0.3");
    discovery_->reportDiscovered(moved);
    loop_.runPending();
    EXPECT_THAT(std::vector(transmitter_->calls.end() - 2, transmitter_->calls.end()),
        ElementsAre("tryAttachMissingSpeaker:left:L", "tryAttachMissingSpeaker:right:R"));
    ASSERT_EQ(transmitter_->attached.size(), 2u);
    EXPECT_EQ(transmitter_->attached[0].id(), "L");
    EXPECT_EQ(transmitter_->attached[1].ipv4Address, "127.0.0.3"); // not the listed 127.0.0.2

    // Not streaming: no attempt.
    c.stopStreaming(false);
    discovery_->reportDiscovered(moved);
    loop_.runPending();
    EXPECT_EQ(transmitter_->attached.size(), 2u);
}

TEST_F(TopologyTest, PairChangesAreCoalescedAndClearingBothStops)
{
    auto& c = createWithPair();
    startAndComplete(c);
    // The swap changes both sides at once, yet one run of the queue must log a single new pair.
    // The count is taken first because setting up the pair may have logged the line already.
    const auto before = log_->count("Nouveau couple");
    discovery_->swapLeftRight();
    loop_.runPending();
    EXPECT_EQ(log_->count("Nouveau couple"), before + 1);
    EXPECT_EQ(transmitter_->count("stopStream"), 0u); // a running stream is not restarted

    assign(std::nullopt, std::nullopt);
    loop_.runPending();
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
    EXPECT_EQ(c.statusBanner().get(), "Select speakers");
    EXPECT_EQ(stored(StereoCoordinator::wasStreamingLastSessionKey), DefaultsValue(false));
}

} // namespace
} // namespace tandrel::testing
