#include "tests/discovery/DiscoveryTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

namespace tandrel::testing {
namespace {

using Service = AirPlayDiscoveryService;

class DiscoveryThreadTest : public DiscoveryFixture {
protected:
    static std::string receiverID(int i)
    {
        char id[24];
        std::snprintf(id, sizeof id, "0000000010%02d", i);
        return id;
    }
    void publishNumbered(int i)
    {
        publishReceiver(receiverID(i) + "@Room " + std::to_string(i), "room" + std::to_string(i) + ".local.",
            { "10.1.0." + std::to_string(i + 1) }, 7000);
    }
};

// Registrations on resolve workers and device reports on the monitor queue rebuild the list at the
// same time; the last list published and the last cache stored are the newest ones.
TEST_F(DiscoveryThreadTest, ConcurrentRegistrationsAndDeviceReportsEndWithTheNewestListAndCache)
{
    constexpr int kReceivers = 16;
    constexpr int kDevices = 6;
    makeService(timing(), 4).startDiscovery();
    std::thread devices([&] {
        for (int i = 0; i < kDevices; ++i)
            hardware_->addDevice(simulated_device::output(
                "usb-" + std::to_string(i), "DAC " + std::to_string(i), audio_transport::kUSB));
    });
    for (int i = 0; i < kReceivers; ++i)
        publishNumbered(i);
    devices.join();

    // The full list can be published by a newer rebuild while an older registration has yet to
    // post its announcement; each announcement follows its cache write.
    ASSERT_TRUE(waitUntil([&] {
        return service_->speakers().get().size() == kReceivers + kDevices
            && announced_.size() >= static_cast<std::size_t>(kReceivers + kDevices);
    }));
    settle();
    std::set<std::string> expected;
    for (int i = 0; i < kReceivers; ++i)
        expected.insert(receiverID(i));
    for (int i = 0; i < kDevices; ++i)
        expected.insert("coreaudio:usb-" + std::to_string(i));
    std::set<std::string> listedSet;
    for (const auto& s : service_->speakers().get())
        listedSet.insert(s.id());
    EXPECT_EQ(listedSet, expected);

    auto data = defaults_->dataForKey(Service::cachedSpeakersDefaultsKey);
    ASSERT_TRUE(data);
    auto cache = nlohmann::json::parse(data->begin(), data->end());
    std::set<std::string> cachedSet;
    for (const auto& [id, _] : cache.items())
        cachedSet.insert(id);
    EXPECT_EQ(cachedSet, expected);

    EXPECT_LE(dnssd_->peakLiveResolveCount(), 4u);
    EXPECT_EQ(announced_.size(), static_cast<std::size_t>(kReceivers + kDevices));
}

// Holds the thread that writes a line containing `fragment` until released.
class GatedSink final : public LogSink {
public:
    explicit GatedSink(std::string fragment)
        : fragment_(std::move(fragment))
    {
    }
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view message, bool) override
    {
        if (message.find(fragment_) == std::string_view::npos)
            return;
        std::unique_lock guard(lock_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
    }
    bool waitReached()
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return reached_; });
    }
    void release()
    {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::string fragment_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

// A registration held between its rebuild and its post to the main thread (at its log line)
// reaches the main thread after a newer device report: its older list must not replace the
// newer one, which would drop the device from the list.
TEST_F(DiscoveryThreadTest, AnOlderRebuildReachingTheMainThreadLateIsNotPublished)
{
    auto gate = std::make_shared<GatedSink>("Découvert: « Gated »");
    DiagnosticLogger::shared().setSink(gate);
    makeService().startDiscovery();
    publishReceiver("0000000020AA@Gated", "gated.local.", { "10.2.0.1" }, 7000);
    ASSERT_TRUE(gate->waitReached());

    hardware_->addDevice(simulated_device::output("usb-late", "Late DAC", audio_transport::kUSB));
    ASSERT_TRUE(waitUntil([&] { return listed("coreaudio:usb-late") && listed("0000000020AA"); }));
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return std::count(announced_.begin(), announced_.end(), "0000000020AA") == 1; }));
    EXPECT_TRUE(listed("coreaudio:usb-late").has_value());
    EXPECT_TRUE(listed("0000000020AA").has_value());
}

TEST_F(DiscoveryThreadTest, OneResolutionPerReceiverAndABoundOnThemAll)
{
    auto timing = DiscoveryFixture::timing();
    timing.serviceRecordWait = 30s; // held replies must not time out
    makeService(timing, 3).startDiscovery();
    dnssd_->setRepliesHeld(true);
    for (int i = 0; i < 8; ++i)
        publishNumbered(i); // eight changes of the results, each naming the unresolved receivers again
    ASSERT_TRUE(waitUntil([&] { return dnssd_->liveResolveCount() == 3; }));
    loop_.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(dnssd_->liveResolveCount(), 3u);
    for (int i = 0; i < 8; ++i)
        EXPECT_LE(dnssd_->resolveCount(receiverID(i) + "@Room " + std::to_string(i)), 1u) << i;

    // Released, every receiver is resolved exactly once.
    dnssd_->setRepliesHeld(false);
    ASSERT_TRUE(waitUntil([&] {
        dnssd_->setRepliesHeld(false); // queries started after the first release
        return service_->speakers().get().size() == 8;
    }));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dnssd_->resolveCount(receiverID(i) + "@Room " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(dnssd_->peakLiveResolveCount(), 3u);
}

// The browser names a receiver again while its resolution runs, and names it no more after:
// once that resolution ends with nothing usable (its host answers with loopback only), the
// receiver is resolved again, else it would stay unlisted while it is on the network.
TEST_F(DiscoveryThreadTest, AReceiverNamedAgainWhileItsResolutionRunsIsResolvedOnceMore)
{
    auto timing = DiscoveryFixture::timing();
    timing.serviceRecordWait = 30s; // held replies must not time out
    makeService(timing).startDiscovery();
    dnssd_->setRepliesHeld(true);
    publishReceiver("0000000030AA@Moved", "old.local.", { "127.0.0.1" }, 7000);
    ASSERT_TRUE(waitUntil([&] { return dnssd_->liveResolveCount() == 1; }));
    publishReceiver("0000000030AA@Moved", "new.local.", { "10.3.0.1" }, 7000);
    // Reports are handled in order: the marker's resolution shows that the one above was handled.
    publishReceiver("0000000030BB@Marker", "marker.local.", { "10.3.0.2" }, 7000);
    ASSERT_TRUE(waitUntil([&] { return dnssd_->resolveCount("0000000030BB@Marker") == 1; }));
    dnssd_->setRepliesHeld(false);

    ASSERT_TRUE(waitForDiscovered("0000000030AA"));
    EXPECT_EQ(listed("0000000030AA")->ipv4Address, "10.3.0.1");
    EXPECT_EQ(dnssd_->resolveCount("0000000030AA@Moved"), 2u);
    EXPECT_TRUE(waitForDiscovered("0000000030BB"));
}

// A vanish check runs on the results it was made from: a receiver that newer results name again
// while it probes stays listed, though it does not answer the probe, since no later results would
// bring it back. The one that is really gone goes in the same check.
TEST_F(DiscoveryThreadTest, AVanishCheckKeepsAReceiverThatNewerResultsNameAgain)
{
    makeService().startDiscovery();
    publishReceiver("0000000040AA@Back", "back.local.", { "10.4.0.1" }, 7000);
    publishReceiver("0000000040CC@Gone", "gone.local.", { "10.4.0.3" }, 7000);
    ASSERT_TRUE(waitForDiscovered("0000000040AA"));
    ASSERT_TRUE(waitForDiscovered("0000000040CC"));

    // Browsing starts again on a network without both: one check for the two.
    service_->stopDiscovery();
    dnssd_->withdraw("0000000040AA@Back");
    dnssd_->withdraw("0000000040CC@Gone");
    publishReceiver("0000000040BB@Other", "other.local.", { "10.4.0.2" }, 7000);
    probe_->hold();
    service_->startDiscovery();
    ASSERT_TRUE(probe_->waitForHeldCall("10.4.0.1", 7000));

    // Back while that check probes it; these results start a second check, of the other one only.
    publishReceiver("0000000040AA@Back", "back.local.", { "10.4.0.1" }, 7000);
    ASSERT_TRUE(probe_->waitForHeldCall("10.4.0.3", 7000));
    probe_->answerHeld("10.4.0.3", 7000, true); // the second check removes nothing

    probe_->answerHeld("10.4.0.1", 7000, false);
    ASSERT_TRUE(probe_->waitForHeldCall("10.4.0.3", 7000));
    probe_->answerHeld("10.4.0.3", 7000, false);
    ASSERT_TRUE(waitUntil([&] { return !listed("0000000040CC"); }));
    EXPECT_TRUE(listed("0000000040AA").has_value());
    EXPECT_TRUE(waitForDiscovered("0000000040BB"));
}

// Start, stop and rescan from several threads while the network changes; ends with one browser
// and a service that goes away cleanly with work still under way.
TEST_F(DiscoveryThreadTest, ControlCallsFromManyThreadsWhileTheNetworkChanges)
{
    probe_->setReachable("10.1.0.1", 7000, true);
    makeService().startDiscovery();
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 };
    std::thread network([&] {
        for (int round = 0; !stop.load(); ++round) {
            publishNumbered(round % 5);
            if (round % 3 == 0)
                dnssd_->withdraw(receiverID((round + 2) % 5) + "@Room " + std::to_string((round + 2) % 5));
            rounds = round + 1;
            std::this_thread::yield();
        }
    });
    // A loaded machine may run every control call before the network thread's first change, which
    // leaves nothing to find: the calls start once the network changes, and it stops only after
    // five more rounds (each receiver named at least once) under the last browser.
    auto waitForRounds = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (rounds.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            waitForRounds(1);
            for (int i = 0; i < 20; ++i) {
                switch ((i + t) % 3) {
                case 0:
                    service_->startDiscovery();
                    break;
                case 1:
                    service_->stopDiscovery();
                    break;
                default:
                    service_->forceRefreshDiscovery();
                }
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    service_->startDiscovery();
    waitForRounds(rounds.load() + 5);
    stop = true;
    network.join();
    EXPECT_EQ(dnssd_->runningBrowserCount(), 1u);
    ASSERT_TRUE(waitUntil([&] { return service_->isBrowsing().get() && !service_->speakers().get().empty(); }));
    // Work under way may hold the service a moment longer; the last holder ends the browser.
    service_.reset();
    EXPECT_TRUE(waitUntil([&] { return dnssd_->runningBrowserCount() == 0; }));
}

} // namespace
} // namespace tandrel::testing
