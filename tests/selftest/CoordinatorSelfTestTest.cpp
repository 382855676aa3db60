/*
 * Runs the coordinator's self-test on virtual time and checks when it quits, with which status,
 * and what state it leaves. A test sets speakers, side assignments and telemetry first, then calls
 * start(), which hands the driver to a new coordinator and runs the queued work. loop_.advance()
 * then moves the clock through polling, streaming and settling. The quit callback writes status,
 * time and count into the fixture, where the tests read them. Time bounds are exact: polls fall
 * 250 ms apart, and a pair found at the first one gives a quit at 3750 ms.
 */
#include "selftest/CoordinatorSelfTest.h"

#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gtest/gtest.h>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

// The driver on a coordinator over the doubles, on virtual time; the quit path is recorded.
class CoordinatorSelfTestTest : public StreamingFixture {
public:
    CoordinatorSelfTestTest()
    {
        app_.arguments = {"tandrel", "--self-test"};
        dsp_volume = 0.65f;
    }

    StereoCoordinator& start()
    {
        auto env = environment();
        // The callback only records, so the test runs on after a quit and a second one would show
        // in `quits`.
        selfTest = std::make_shared<CoordinatorSelfTest>([this](int status) {
            quitStatus = status;
            quitAt = loop_.now();
            ++quits;
        });
        env.selfTest = selfTest;
        started = loop_.now();
        coordinator_ = StereoCoordinator::create(std::move(env));
        // Set before any poll runs, so this is the value the driver finds when it lowers the
        // volume to 0.25 and the one it has to bring back.
        coordinator_->dsp()->masterVolume.set(dsp_volume);
        loop_.runPending();
        return *coordinator_;
    }
    // Valid only after the quit callback has run, because it dereferences `quitAt`.
    std::chrono::milliseconds quitAfter() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*quitAt - started);
    }

    float dsp_volume;
    std::shared_ptr<CoordinatorSelfTest> selfTest;
    int quits = 0;
    DispatchTime started;
    std::optional<int> quitStatus;
    std::optional<DispatchTime> quitAt;
};

TEST_F(CoordinatorSelfTestTest, NobodyAssignedEndsWithOneAfterThirtyPolls)
{
    start();
    // Thirty polls at 250 ms make 7500 ms, so 7499 ms covers 29 of them and the next millisecond
    // brings the last.
    loop_.advance(7499ms);
    EXPECT_FALSE(quitStatus) << "gave up before the 30th poll";
    loop_.advance(1ms);
    EXPECT_EQ(quitStatus, 1);
    EXPECT_EQ(quitAfter(), 7500ms);
    EXPECT_TRUE(log_->contains("E Self-test: enceintes non trouvées."));
    EXPECT_TRUE(transmitter_->calls.empty());
}

TEST_F(CoordinatorSelfTestTest, OneSideGivesUpAtTheFirstPoll)
{
    discovery_->setSpeakers({makeSpeaker("L")});
    assign("L", std::nullopt);
    start();
    // With one side assigned the driver does not wait for the other: it quits at 250 ms, not after
    // 30 polls.
    loop_.advance(250ms);
    EXPECT_EQ(quitStatus, 1);
    EXPECT_TRUE(log_->contains("E Self-test: enceintes non trouvées."));
}

TEST_F(CoordinatorSelfTestTest, APairStreamsTheTestSignalForThreeSecondsAndRestoresTheVolume)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    // The verdict is 0 only if packets went out, so the double must report some.
    transmitter_->telemetryValue.packetsSent = 375;
    auto& coordinator = start();

    loop_.advance(250ms);
    EXPECT_TRUE(log_->contains("I Self-test: Paire trouvée G=« L » / D=« R »."));
    EXPECT_EQ(capture_->testSignalMode().get(), TestSignalMode::alternatingStereo);
    EXPECT_FLOAT_EQ(coordinator.dsp()->masterVolume.get(), 0.25f);
    EXPECT_TRUE(coordinator.isStreaming().get());

    // Now at 3749 ms: the stream ended at 3250 ms, and one millisecond of the 500 ms settle time
    // is left.
    loop_.advance(3s + 499ms);
    EXPECT_FALSE(quitStatus);
    EXPECT_FALSE(coordinator.isStreaming().get()) << "stopped after 3 s";
    loop_.advance(1ms);
    EXPECT_EQ(quitStatus, 0);
    EXPECT_EQ(quitAfter(), 3750ms);
    EXPECT_FLOAT_EQ(coordinator.dsp()->masterVolume.get(), dsp_volume);
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(double(dsp_volume)))
        << "the restored volume is stored before the quit";
}

TEST_F(CoordinatorSelfTestTest, AStreamThatNeverStartedEndsWithOne)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    FakeTransmitter::Script failing;
    failing.outcome = Error {"AirPlayTransmitter", -1, "no speaker reachable"};
    transmitter_->scriptStart(failing);
    auto& coordinator = start();
    // The failed start does not shorten the run; the verdict is read at the usual 3750 ms.
    loop_.advance(3750ms);
    EXPECT_EQ(quitStatus, 1);
    EXPECT_FLOAT_EQ(coordinator.dsp()->masterVolume.get(), dsp_volume);
}

TEST_F(CoordinatorSelfTestTest, AStreamThatSentNothingEndsWithOne)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    // The start succeeds here but packetsSent was not set, which alone turns the verdict to 1.
    start();
    loop_.advance(3750ms);
    EXPECT_EQ(quitStatus, 1);
}

// SIGTERM or SIGINT: the stream stops as at the normal end (the transmitter's stop tears the
// sessions down), the volume comes back after the settle time, and the verdict is 1.
TEST_F(CoordinatorSelfTestTest, AnInterruptionWhileStreamingTearsTheStreamDownAndEndsWithOne)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    transmitter_->telemetryValue.packetsSent = 375;
    auto& coordinator = start();
    loop_.advance(250ms + 1s);
    ASSERT_TRUE(coordinator.isStreaming().get());

    selfTest->interrupt();
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
    loop_.runPending();
    EXPECT_FALSE(coordinator.isStreaming().get());
    EXPECT_FALSE(quitStatus) << "the TEARDOWN goes out during the settle time";
    loop_.advance(CoordinatorSelfTest::settleTime);
    EXPECT_EQ(quitStatus, 1);
    EXPECT_FLOAT_EQ(coordinator.dsp()->masterVolume.get(), dsp_volume);
    EXPECT_EQ(stored(StereoCoordinator::masterVolumeKey), DefaultsValue(double(dsp_volume)));
    EXPECT_TRUE(log_->contains("E Self-test interrompu."));

    // The normal end, still scheduled, does nothing more.
    loop_.advance(5s);
    // The interruption came at 1250 ms, so these 5 s pass both the regular stop at 3250 ms and the
    // regular quit at 3750 ms.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(transmitter_->count("stopStream"), 1u);
}

TEST_F(CoordinatorSelfTestTest, AnInterruptionBeforeTheStreamQuitsAtOnceWithOne)
{
    start();
    loop_.advance(1s); // still polling
    selfTest->interrupt();
    EXPECT_EQ(quitStatus, 1);
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    // A pair is available now and the time goes past the 7.5 s polling limit, so a poll left
    // running would start a stream or quit again.
    loop_.advance(10s);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(transmitter_->calls.empty());
}

TEST_F(CoordinatorSelfTestTest, ASecondInterruptionWhileStoppingQuitsAtOnceWithTheVolumeBack)
{
    discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
    assign("L", "R");
    auto& coordinator = start();
    loop_.advance(250ms);
    selfTest->interrupt();
    // The first call starts the stop and its settle time; the second skips the rest of that wait
    // but still restores the volume.
    selfTest->interrupt();
    EXPECT_EQ(quitStatus, 1);
    EXPECT_FLOAT_EQ(coordinator.dsp()->masterVolume.get(), dsp_volume);
    loop_.advance(5s);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace tandrel::testing
