#include "tests/raop/support/RAOPSessionFixture.h"
#include "tests/support/QuietSkip.h"

#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace tandrel::test {
namespace {

// Runs an iproute2 command in the calling thread's network namespace (a forked child takes the
// namespaces of the thread that forks it).
bool ip(const std::string& arguments)
{
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// The route to a connected receiver goes away: every audio send then fails with ENETUNREACH, and
// the eighth in a row reports the speaker lost. The scenario runs on a thread of its own in a
// private network namespace that has only its loopback interface (only that thread and what it
// starts live there); the receiver's 127.0.0.9 is taken off the namespace's routes, and stays a
// loopback address for a probe that runs outside it. Needs root; elsewhere the test says so and
// is skipped (under CI it fails).
TEST(RAOPSessionNetworkLossTest, EightFailedAudioSendsReportTheSpeakerLost)
{
    if (geteuid() != 0)
        TANDREL_QUIET_SKIP("needs root to make a private network namespace");

    tandrel::testing::LogSinkReset sinkReset;
    auto log = tandrel::testing::LogLines::install();
    ReportLog reports;
    std::string setupFailure;
    bool connectedAfterSeven = false;
    bool connectedAfterEight = true;
    std::thread inNamespace([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            setupFailure = std::string("no private network namespace: ") + std::strerror(errno);
            return;
        }
        if (!ip("link set lo up")) {
            setupFailure = "iproute2 could not bring the namespace's loopback up";
            return;
        }
        FakeRAOPReceiver receiver(FakeRAOPReceiver::Mode::plain, "127.0.0.9");
        auto session = RAOPSession::create(
            "LOST", speakerAt(receiver.address(), receiver.rtspPort()), 0x4C454654, [] { return kFixedNTPTime; });
        session->setOnSessionInterrupted(reports.handler());
        if (!session->connectAndStart(1, 88200, -30).ok()) {
            setupFailure = "the session did not connect inside the namespace";
            return;
        }
        const Bytes frame(1412, 0);
        session->sendRTPAudioPacket(1, 88200, true, frame);
        if (!ip("route del table local local 127.0.0.0/8 dev lo")) {
            setupFailure = "iproute2 could not remove the loopback route";
            return;
        }
        for (std::uint16_t seq = 2; seq <= 8; ++seq)
            session->sendRTPAudioPacket(seq, 88200 + 352u * seq, false, frame);
        connectedAfterSeven = session->isConnected();
        session->sendRTPAudioPacket(9, 88200 + 352u * 9, false, frame);
        connectedAfterEight = session->isConnected();
        reports.waitForCount(1);
        session->disconnect();
        std::weak_ptr<RAOPSession> ending = session;
        session.reset();
        eventually([&] { return ending.expired(); });
    });
    inNamespace.join();
    if (!setupFailure.empty())
        TANDREL_QUIET_SKIP(setupFailure);

    EXPECT_TRUE(connectedAfterSeven);
    EXPECT_FALSE(connectedAfterEight);
    ASSERT_EQ(reports.reports().size(), 1u);
    // The probe finds nothing at that address either (inside the namespace there is no route to
    // it, outside it nothing listens there).
    EXPECT_EQ(reports.reports().front(),
        RAOPInterruptionReason::networkLost("Speaker \"Kitchen\" unreachable on the network (127.0.0.9)"));
}

} // namespace
} // namespace tandrel::test
