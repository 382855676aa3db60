#include "discovery/AirPlayDiscoveryService.h"

#include "core/HostIdentity.h"
#include "tests/support/FakeHostIdentity.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dnssd/AvahiDNSServiceDiscovery.h"
#include "tests/discovery/DiscoveryTestSupport.h"
#include "tests/lab/support/LabSpeaker.h"
#include "tests/lab/support/NetworkLabTest.h"

#include <gmock/gmock.h>

namespace tandrel::testing {
namespace {

// Two shairport-sync receivers announced by the lab's avahi-daemon, found through the Avahi
// backend, resolved with their TXT fields, and dropped when one of them stops.
class AvahiDiscoveryLabTest : public lab::NetworkLabTest {
protected:
    void TearDown() override
    {
        service_.reset();
        if (stoppedReceiver_) {
            EXPECT_TRUE(lab().startReceiver(*stoppedReceiver_).ok());
        }
    }

    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!loop_.runUntil(done, 10ms)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
        return true;
    }
    // By name: the receiver derives the hex id of its service name itself.
    std::optional<AirPlaySpeaker> listed(const std::string& displayName) const
    {
        for (const auto& speaker : service_->speakers().get()) {
            if (speaker.displayName() == displayName)
                return speaker;
        }
        return std::nullopt;
    }

    std::string listedNames() const
    {
        std::string text;
        for (const auto& speaker : service_->speakers().get())
            text += speaker.raopServiceName() + "; ";
        return text;
    }

    ManualMainLoop loop_;
    LogSinkReset logRestore_;
    std::shared_ptr<LogLines> logs_ = LogLines::install();
    // The receivers run on this very host, inside the namespace: their addresses and hardware
    // addresses are the host's own. For discovery, "this machine" is another one here, or it
    // would drop them as itself.
    HostIdentity::Override identity_ { std::make_shared<FakeHostIdentity>(
        FakeHostIdentity::Facts { { "192.0.2.10" }, { "020000000001" }, "elsewhere", std::nullopt }) };
    std::shared_ptr<AirPlayDiscoveryService> service_;
    std::optional<int> stoppedReceiver_;
};

TEST_F(AvahiDiscoveryLabTest, ReceiversAreDiscoveredResolvedAndDroppedWhenTheyStop)
{
    service_ = AirPlayDiscoveryService::create({ std::make_shared<AvahiDNSServiceDiscovery>(),
        SimulatedAudioHardware::create(), std::make_shared<InMemoryUserDefaults>(), ReachabilityProbe(), {} });
    service_->startDiscovery();

    const auto one = lab::speakerFor(lab().receiver(1));
    const auto two = lab::speakerFor(lab().receiver(2));
    ASSERT_TRUE(
        waitUntil([&] { return listed(one.displayName()) && listed(two.displayName()); }, std::chrono::seconds(20)))
        << listedNames();
    EXPECT_TRUE(service_->isBrowsing().get());

    std::vector<std::string> labAddresses;
    for (const auto& receiver : lab().receivers())
        labAddresses.push_back(receiver.address);
    for (const auto& expected : { one, two }) {
        const auto found = *listed(expected.displayName());
        EXPECT_EQ(found.raopServiceName(), found.id() + "@" + expected.displayName());
        EXPECT_THAT(found.id(), ::testing::MatchesRegex("[0-9A-Fa-f]{12}"));
        EXPECT_EQ(found.port, expected.port);
        // Both receivers share the namespace's host name, whose A query answers every lab
        // address; each receiver listens on all of them.
        EXPECT_THAT(labAddresses, ::testing::Contains(found.ipv4Address));
        EXPECT_FALSE(found.hostname.empty());
        EXPECT_EQ(found.encryptionTypes, "0,1");
        EXPECT_EQ(found.codecs, expected.codecs);
        EXPECT_EQ(found.model, expected.model);
        EXPECT_FALSE(found.serverVersion.empty());
        EXPECT_EQ(found.transportKind, SpeakerTransportKind::airPlay);
    }

    ASSERT_TRUE(lab().stopReceiver(2).ok());
    stoppedReceiver_ = 2;
    ASSERT_TRUE(waitUntil([&] { return !listed(two.displayName()); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(logs_->lines());
    EXPECT_TRUE(listed(one.displayName()).has_value());
    EXPECT_EQ(logs_->count("Récepteur hors ligne sur le réseau: " + two.displayName()), 1u);
}

} // namespace
} // namespace tandrel::testing
