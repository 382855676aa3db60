#include "tests/transmitter/TransmitterFixture.h"

namespace tandrel::test {
namespace {

using namespace std::chrono_literals;

using Completion = testing::Watched<std::optional<Result<StreamTopologyState>>>;

class TransmitterLifecycleTest : public TransmitterTest {
protected:
    FakeRAOPReceiver left { FakeRAOPReceiver::Mode::plain, "127.0.0.2" };
    FakeRAOPReceiver right { FakeRAOPReceiver::Mode::plain, "127.0.0.3" };

    // Shared with the completion, which may come after a failed assertion has ended the test.
    void startInto(const std::shared_ptr<Completion>& done)
    {
        done->update([](auto& value) { value.reset(); });
        transmitter->startSynchronizedStream(receiverSpeaker(left, "Salon"), receiverSpeaker(right, "Cuisine"), -10,
            [done](Result<StreamTopologyState> result) { done->update([&](auto& value) { value = result; }); });
    }
    static Result<StreamTopologyState> outcome(Completion& done)
    {
        EXPECT_TRUE(done.waitFor([](const auto& value) { return value.has_value(); }, 20s));
        auto result = done.get();
        return result ? *result : Result<StreamTopologyState>(Error { "test", 0, "no completion" });
    }
};

// Whatever another sender plays on the speakers is not cut off by a start that was stopped: the
// receivers never see RECORD. Each receiver holds its answers to one method of the handshake until
// the stop has returned, so the stop comes before that answer however the threads run.
TEST_F(TransmitterLifecycleTest, StopRightAfterStartNeverReachesRecord)
{
    const struct {
        std::string held;
        bool stopOnceHeld; // false: at once, wherever the connect worker got to
        int rounds;
    } cases[] = {
        { "OPTIONS", false, 20 },
        { "OPTIONS", true, 1 },
        { "ANNOUNCE", true, 1 },
        { "SETUP", true, 1 },
    };
    const auto done = std::make_shared<Completion>();
    for (const auto& testCase : cases) {
        for (int round = 0; round < testCase.rounds; ++round) {
            SCOPED_TRACE(testCase.held + (testCase.stopOnceHeld ? " held" : " at once") + ", round "
                + std::to_string(round));
            for (FakeRAOPReceiver* receiver : { &left, &right })
                receiver->holdAnswers(testCase.held);
            startInto(done);
            if (testCase.stopOnceHeld) {
                ASSERT_TRUE(eventually([&] { return left.heldRequests() == 1 && right.heldRequests() == 1; }))
                    << "the handshake never reached " << testCase.held << "; " << logText();
            }
            transmitter->stopStream();
            for (FakeRAOPReceiver* receiver : { &left, &right })
                receiver->releaseHeldAnswers();
            const auto result = outcome(*done);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().code, AirPlayTransmitter::kStartCancelledCode);
            // Closed: nothing more can come over what the stopped start opened.
            ASSERT_TRUE(eventually([&] { return left.openConnections() == 0 && right.openConnections() == 0; }))
                << "the stopped start left a connection open";
        }
    }
    loop.runPending();
    EXPECT_EQ(countMethod(left, "RECORD"), 0u);
    EXPECT_EQ(countMethod(right, "RECORD"), 0u);
    EXPECT_EQ(countMethod(left, "SETUP"), 1u) << "only the start stopped while SETUP was held got that far";
    EXPECT_FALSE(transmitter->isStreaming().get());
    EXPECT_FALSE(transmitter->isConnecting().get());
    EXPECT_FALSE(transmitter->hasActiveConnectedSession());
}

// A stock receiver refuses ANNOUNCE while it still releases the session a stop just ended: the
// next start waits for its own TEARDOWN and asks once more, and comes up in stereo.
TEST_F(TransmitterLifecycleTest, StartSoonAfterAStopComesUpInStereo)
{
    for (auto* receiver : { &left, &right })
        receiver->refuseAnnounceWhileHoldingASession(100ms);
    auto first = start(receiverSpeaker(left, "Salon"), receiverSpeaker(right, "Cuisine"));
    ASSERT_TRUE(first.ok()) << first.error().message;
    transmitter->stopStream();
    ASSERT_TRUE(eventually([&] { return countMethod(left, "TEARDOWN") == 1 && countMethod(right, "TEARDOWN") == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - stopped >= 50ms; }));

    auto second = start(receiverSpeaker(left, "Salon"), receiverSpeaker(right, "Cuisine"));
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(*second, StreamTopologyState::stereo("Salon", "Cuisine"));
    EXPECT_EQ(transmitter->topologyState().get(), StreamTopologyState::stereo("Salon", "Cuisine"));
}

// A side lost on the network falls back to mono at once: the TEARDOWN to the lost receiver,
// which may take its whole deadline, runs behind the fallback.
TEST_F(TransmitterLifecycleTest, MonoIsPublishedBeforeTheLostSideIsTornDown)
{
    makeTransmitter(200ms);
    auto started = start(receiverSpeaker(left, "Salon"), receiverSpeaker(right, "Cuisine"));
    ASSERT_TRUE(started.ok()) << started.error().message;
    // The right receiver leaves the network: its keep-alive answer is garbage, it refuses the
    // probe, and it never answers the TEARDOWN that follows. Its connection stays open.
    right.stopListening();
    right.script("OPTIONS", ScriptedAnswer::rawText("RTSP/1.0 200 OK\r\nCSeq: 9999\r\n\r\n"));
    right.script("TEARDOWN", ScriptedAnswer::noAnswer());

    const auto mono = StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT");
    bool teardownStillHeld = false;
    ASSERT_TRUE(loop.runUntil(
        [&] {
            if (transmitter->topologyState().get() != mono)
                return false;
            teardownStillHeld = !right.connectionClosedByPeer();
            return true;
        },
        10s));
    EXPECT_TRUE(teardownStillHeld);
    EXPECT_EQ(callbacks.back(), mono);
    // The TEARDOWN still goes out, and the session gives up on it at its deadline.
    ASSERT_TRUE(eventually([&] { return countMethod(right, "TEARDOWN") == 1; }));
    EXPECT_TRUE(eventually([&] { return right.connectionClosedByPeer(); }));
}

} // namespace
} // namespace tandrel::test
