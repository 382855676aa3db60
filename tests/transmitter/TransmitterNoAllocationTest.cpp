#include "tests/capture/AllocationCounter.h"
#include "tests/transmitter/TransmitterFixture.h"

namespace tandrel::test {
namespace {

// The quantum path allocates nothing, telemetry points (every 250 quanta) and progress lines (at
// 250 and 1250) included: the ALAC frame and the interleaved samples live on the stack, the
// session copies are reference bumps, and the telemetry numbers go to the main thread, which
// builds the item and the line.
class TransmitterNoAllocationTest : public TransmitterTest {
protected:
    void expectQuietQuanta()
    {
        sendQuanta(1); // N = 0: the first telemetry point, and the main queue's storage grows
        loop.runPending();
        for (int n = 1; n <= 1250; ++n) {
            const auto quantum = quantumOf(std::int16_t(n), std::int16_t(-n));
            {
                testing::AllocationScope scope;
                transmitter->transmitSplitQuantum(quantum);
                ASSERT_EQ(scope.count(), 0u) << "quantum " << n;
            }
            wallClock->advance(std::chrono::nanoseconds(7'981'859));
            loop.runPending(); // the main thread's work, not counted
        }
        EXPECT_EQ(transmitter->telemetry().packetsSent, 1251u);
    }
};

TEST_F(TransmitterNoAllocationTest, TwoReceivers)
{
    FakeRAOPReceiver left { FakeRAOPReceiver::Mode::plain, "127.0.0.2" };
    FakeRAOPReceiver right { FakeRAOPReceiver::Mode::plain, "127.0.0.3" };
    ASSERT_TRUE(start(receiverSpeaker(left, "L"), receiverSpeaker(right, "R")).ok());
    expectQuietQuanta();
    transmitter->stopStreamSynchronouslyForSleep();
}

TEST_F(TransmitterNoAllocationTest, ReceiverAndLocalOutput)
{
    FakeRAOPReceiver right { FakeRAOPReceiver::Mode::plain, "127.0.0.3" };
    addLocalDevice("usb-left", "Desk");
    ASSERT_TRUE(start(localSpeaker("usb-left"), receiverSpeaker(right, "R")).ok());
    expectQuietQuanta();
    transmitter->stopStreamSynchronouslyForSleep();
}

} // namespace
} // namespace tandrel::test
