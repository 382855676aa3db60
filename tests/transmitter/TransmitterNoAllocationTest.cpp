#include "tests/capture/AllocationCounter.h"
#include "tests/transmitter/TransmitterFixture.h"

namespace tandrel::test {
namespace {

// Between two telemetry points (every 250 quanta) the quantum path allocates nothing: the ALAC
// frame and the interleaved samples live on the stack and the session copies are reference bumps.
class TransmitterNoAllocationTest : public TransmitterTest {
protected:
    void expectQuietQuanta()
    {
        sendQuanta(1); // N = 0 posts the first telemetry item
        for (int n = 1; n < 250; ++n) {
            const auto quantum = quantumOf(std::int16_t(n), std::int16_t(-n));
            testing::AllocationScope scope;
            transmitter->transmitSplitQuantum(quantum);
            ASSERT_EQ(scope.count(), 0u) << "quantum " << n;
            wallClock->advance(std::chrono::nanoseconds(7'981'859));
        }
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
