#include "tests/raop/support/RAOPSessionFixture.h"

#include <atomic>
#include <thread>

namespace tandrel::test {
namespace {

// Callers of one session from every thread the transmitter and the receiver use at once: the
// audio thread at the quantum rate, the volume queue (volume, flush, keep-alive), a connect and
// a disconnect racing each other, and the receiver's timing and retransmission requests,
// TEARDOWN and closes. Run under ThreadSanitizer; the checks here are that every report is single
// and every session and thread ends.
class RAOPSessionThreadTest : public RAOPSessionFixture {
protected:
    // Sends a quantum every 8 ms, with a sync packet every 125, until told to stop.
    std::thread audioSender(const std::shared_ptr<RAOPSession>& target, std::atomic<bool>& stop)
    {
        return std::thread([target, &stop] {
            const Bytes frame(1412, 0x11);
            std::uint16_t seq = 1;
            std::uint32_t rtp = 88200;
            for (int n = 0; !stop; ++n, ++seq, rtp += 352) {
                if (n % 125 == 0)
                    target->sendRTPSyncPacket(n == 0, rtp, 44100, kFixedNTPTime);
                target->sendRTPAudioPacket(seq, rtp, n == 0, frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
    }

    // The volume queue: volume, flush and keep-alive in turn, until told to stop.
    std::thread controlCaller(const std::shared_ptr<RAOPSession>& target, std::atomic<bool>& stop)
    {
        return std::thread([target, &stop] {
            for (int n = 0; !stop; ++n) {
                switch (n % 3) {
                case 0:
                    (void)target->setVolumeDB(-float(n % 40));
                    break;
                case 1:
                    (void)target->flush(std::uint16_t(n), 88200u + 352u * n);
                    break;
                case 2:
                    target->sendKeepAliveOptions();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }

    // Timing and retransmission requests from the receiver while the client's ports are known.
    std::thread receiverRequests(FakeRAOPReceiver& from, std::atomic<bool>& stop)
    {
        return std::thread([&from, &stop] {
            for (std::uint16_t n = 0; !stop; ++n) {
                if (from.waitUntil([&] { return from.acceptedConnections() > 0; }, std::chrono::milliseconds(5))) {
                    try {
                        from.sendTimingRequest(n, n);
                        from.sendRetransmitRequest(std::uint16_t(n % 50), 8);
                    } catch (const std::exception&) {
                        // No SETUP seen yet: the client's ports are not known.
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
};

TEST_F(RAOPSessionThreadTest, ConnectAndDisconnectRaceEverythingElse)
{
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        FakeRAOPReceiver target(FakeRAOPReceiver::Mode::plain, "127.0.0.6");
        ReportLog roundReports;
        auto raced = makeSession(speakerAt(target.address(), target.rtspPort()), "RACE");
        raced->setOnSessionInterrupted(roundReports.handler());
        std::atomic<bool> stop { false };
        std::atomic<bool> stopControl { false };
        auto audio = audioSender(raced, stop);
        auto control = controlCaller(raced, stopControl);
        auto requests = receiverRequests(target, stop);

        // The disconnect lands somewhere in the handshake, or after it, by round.
        std::thread connecting([&] { (void)raced->connectAndStart(1, 88200, -20); });
        std::thread disconnecting([&] {
            target.waitForRequests(static_cast<std::size_t>(round), std::chrono::seconds(5));
            raced->disconnect();
        });
        connecting.join();
        disconnecting.join();

        // Connected again, then ended from the receiver's side while audio and requests run. The
        // control requests stop first: a plain exchange reading its answer could take the
        // receiver's TEARDOWN for it.
        const Status reconnected = raced->connectAndStart(1, 88200, -20);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stopControl = true;
        control.join();
        if (reconnected.ok()) {
            const std::size_t before = roundReports.reports().size();
            if (round % 2 == 0)
                target.pushRequest("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
            else
                target.closeConnection();
            EXPECT_TRUE(roundReports.waitForCount(before + 1));
        }
        stop = true;
        audio.join();
        requests.join();
        raced->disconnect();

        std::weak_ptr<RAOPSession> ending = raced;
        raced.reset();
        ASSERT_TRUE(eventually([&] { return ending.expired(); }));
        EXPECT_LE(roundReports.reports().size(), 2u); // at most one for each of the two connections
        // A session that ended on one of its own loops detached that thread: it is on its way out.
        EXPECT_TRUE(eventually([] { return countThreadsNamed("NTP.RACE") + countThreadsNamed("Ctrl.RACE") == 0; }));
    }
}

TEST_F(RAOPSessionThreadTest, EncryptedExchangesRaceAnUnsolicitedTeardown)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        FakeRAOPReceiver target(FakeRAOPReceiver::Mode::paired, "127.0.0.7");
        ReportLog roundReports;
        auto raced = makeSession(speakerAt(target.address(), target.rtspPort(), "4"), "ENC");
        raced->setOnSessionInterrupted(roundReports.handler());
        ASSERT_TRUE(raced->connectAndStart(1, 88200, -20).ok());
        std::atomic<bool> stop { false };
        auto audio = audioSender(raced, stop);
        auto control = controlCaller(raced, stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        // The frame may reach the watch or the answer reader of a running exchange; either way the
        // frames are opened in order and the channel stays in step.
        target.pushRequest("TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        target.waitForRequests(20, std::chrono::seconds(2));
        stop = true;
        audio.join();
        control.join();
        raced->disconnect();
        EXPECT_TRUE(target.failures().empty());

        std::weak_ptr<RAOPSession> ending = raced;
        raced.reset();
        ASSERT_TRUE(eventually([&] { return ending.expired(); }));
        EXPECT_LE(roundReports.reports().size(), 1u);
    }
}

TEST_F(RAOPSessionThreadTest, LastReferenceDroppedWhileTheLoopsRun)
{
    // The owner lets go while requests keep both loops busy: the session may end on one of its
    // own threads, which must not join itself or use a closed descriptor.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto released = makeSession(speakerAt(receiver.address(), receiver.rtspPort()), "DROP");
        released->setOnSessionInterrupted(nullptr);
        ASSERT_TRUE(released->connectAndStart(1, 88200, -20).ok());
        std::atomic<bool> stop { false };
        auto requests = receiverRequests(receiver, stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::weak_ptr<RAOPSession> ending = released;
        released.reset();
        ASSERT_TRUE(eventually([&] { return ending.expired(); }));
        stop = true;
        requests.join();
    }
    EXPECT_TRUE(eventually([] { return countThreadsNamed("NTP.DROP") + countThreadsNamed("Ctrl.DROP") == 0; }));
}

} // namespace
} // namespace tandrel::test
