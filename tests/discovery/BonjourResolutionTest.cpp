/*
 * Tests how receivers found by browsing become speakers in the service's list and how they leave
 * it. Two plain tests check the parsing of service names and TXT records; the others run a service
 * through DiscoveryFixture against scripted DNS-SD answers. A typical test prepares the answers,
 * starts the service, publishes or withdraws a receiver and waits for the list to follow. The work
 * outlasts the call that starts it, so tests wait for a visible effect, and settle before checking
 * that nothing happened. Answers and probe results must be in place before the change that asks
 * for them.
 */
#include "tests/discovery/DiscoveryTestSupport.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Service = AirPlayDiscoveryService;

// The text before the first @ is the id and the rest is the display name. Without an @ the whole
// name serves as both, and either half may come out empty.
TEST(SpeakerIdentity, IdAndNameComeFromTheServiceName)
{
    struct Case {
        const char* serviceName;
        const char* id;
        const char* displayName;
    };
    const Case cases[] = {
        { "AABBCCDDEEFF@Living Room", "AABBCCDDEEFF", "Living Room" },
        { "AABBCCDDEEFF@Kitchen@Home", "AABBCCDDEEFF", "Kitchen@Home" }, // split at the first "@" only
        { "Bedroom", "Bedroom", "Bedroom" },
        { "@Hall", "", "Hall" },
        { "AABBCCDDEEFF@", "AABBCCDDEEFF", "" },
    };
    for (const auto& c : cases) {
        const auto identity = Service::speakerIdentity(c.serviceName);
        EXPECT_EQ(identity.id, c.id) << c.serviceName;
        EXPECT_EQ(identity.displayName, c.displayName) << c.serviceName;
    }
}

// Each entry is one length byte and that many bytes of key=value, so 0x05 covers am=X1. An entry
// without an equals sign or with broken UTF-8 is skipped by its length and parsing goes on, while
// a zero length or one beyond the remaining bytes ends the parsing and keeps what was read before.
TEST(TXTRecordParsing, EntriesBoundsAndBadBytes)
{
    // Literals are split after each length escape because a hex escape takes in every hex digit
    // that follows: in one piece, \x05am would swallow the a. A string made from a literal also
    // stops at a zero byte, so the record that contains one is spelled as a byte list.
    auto bytes = [](std::initializer_list<std::string> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> record;
        TXTDictionary expected;
    };
    // In the past-the-end case the length says 9 but 3 bytes remain. In the invalid UTF-8 case
    // 0xC3 needs a continuation byte and 0x28 is not one. Lengths count bytes: é takes two, so
    // n=Cafés! is 9 long.
    const Case cases[] = {
        { "plain entries",
            bytes({ "\x05"
                    "am=X1",
                "\x06"
                "et=0,1" }),
            { { "am", "X1" }, { "et", "0,1" } } },
        { "second '=' stays in the value",
            bytes({ "\x07"
                    "pk=a=b=",
                "\x03"
                "x=1" }),
            { { "pk", "a=b=" }, { "x", "1" } } },
        { "entry ending in '=' has an empty value",
            bytes({ "\x03"
                    "sf=" }),
            { { "sf", "" } } },
        { "entry without '=' is dropped",
            bytes({ "\x04"
                    "flag",
                "\x03"
                "a=1" }),
            { { "a", "1" } } },
        { "zero length ends the record", { 0x03, 'a', '=', '1', 0x00, 0x03, 'b', '=', '2' }, { { "a", "1" } } },
        { "entry past the end ends the record", { 0x03, 'a', '=', '1', 0x09, 'b', '=', '2' }, { { "a", "1" } } },
        { "later duplicate wins",
            bytes({ "\x03"
                    "a=1",
                "\x03"
                "a=2" }),
            { { "a", "2" } } },
        { "invalid UTF-8 entry is dropped", { 0x04, 'a', '=', 0xC3, 0x28, 0x03, 'b', '=', '2' }, { { "b", "2" } } },
        { "UTF-8 value kept",
            bytes({ "\x09"
                    "n=Caf\xC3\xA9s!" }),
            { { "n", "Caf\xC3\xA9s!" } } },
        { "empty record", {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Service::parseTXTRecordBytes(c.record), c.expected) << c.name;
}

class BonjourResolutionTest : public DiscoveryFixture { };

// The TXT keys am, vs, cn, et and sf fill the model, version, codecs, encryption and flags; tp
// reaches none of the fields compared here.
TEST_F(BonjourResolutionTest, ResolvedReceiverBecomesASpeakerWithItsTXTFields)
{
    makeService();
    std::vector<std::size_t> publishedSizes; // observed through the read-only accessor
    auto subscription = service_->speakers().subscribe(
        [&](const std::vector<AirPlaySpeaker>& list) { publishedSizes.push_back(list.size()); });
    service_->startDiscovery();
    publishReceiver("AABBCCDDEEFF@Salon", "salon.local.", { "10.0.0.20" }, 7000,
        { "am=AudioAccessory5,1", "vs=366.0", "cn=0,1,2,3", "et=0,3,5", "sf=0x4", "tp=UDP" });
    ASSERT_TRUE(waitForDiscovered("AABBCCDDEEFF"));

    const AirPlaySpeaker expected("AABBCCDDEEFF", "AABBCCDDEEFF@Salon", "Salon", "salon.local.", "10.0.0.20", 7000,
        "AudioAccessory5,1", "366.0", "0,1,2,3", "0,3,5", "0x4", SpeakerTransportKind::airPlay);
    EXPECT_EQ(*listed("AABBCCDDEEFF"), expected);
    EXPECT_EQ(logs_->count("Découvert: « Salon » [AudioAccessory5,1] → 10.0.0.20:7000"), 1u);
    EXPECT_THAT(announced_, ElementsAre("AABBCCDDEEFF"));
    EXPECT_THAT(publishedSizes, ElementsAre(1u));
    // The closing quote matters: the service name AABBCCDDEEFF@Salon begins with the same
    // characters, and only the id on its own ends there.
    EXPECT_NE(storedCache().find("\"AABBCCDDEEFF\""), std::string::npos);
}

// Each field is taken from the browse record first, then from the resolved record, then from a
// default. In the second case am is in both and the browse wins, cn comes from the browse, et and
// vs are added by the resolution, and sf is in neither, so the flags stay empty.
TEST_F(BonjourResolutionTest, MissingTXTKeysTakeTheDiscoveryDefaultsAndBrowseValuesWin)
{
    struct Case {
        const char* name;
        std::vector<std::string> resolvedTXT;
        std::optional<TXTDictionary> browseTXT;
        std::vector<std::string> expected; // model, version, codecs, encryption, flags
    };
    const std::vector<Case> cases = {
        { "no keys anywhere", { "tp=UDP" }, std::nullopt, { "AirPlay Receiver", "", "0,1", "0,4", "" } },
        { "browse value kept over the resolution's, resolution adds the rest", { "am=FromResolve", "et=0,1", "vs=1.0" },
            TXTDictionary { { "am", "FromBrowse" }, { "cn", "0,1,2" } }, { "FromBrowse", "1.0", "0,1,2", "0,1", "" } },
        { "keys are case-sensitive", { "AM=Upper", "Et=9" }, std::nullopt,
            { "AirPlay Receiver", "", "0,1", "0,4", "" } },
    };
    makeService().startDiscovery();
    int index = 0;
    for (const auto& c : cases) {
        // A receiver that is already resolved is not resolved again, so each case needs an id of
        // its own.
        const std::string id = "00000000000" + std::to_string(index++);
        publishReceiver(id + "@Room", "room" + id + ".local.", { "10.0.0.30" }, 7000, c.resolvedTXT, c.browseTXT);
        ASSERT_TRUE(waitForDiscovered(id)) << c.name;
        const auto speaker = *listed(id);
        EXPECT_EQ((std::vector<std::string> { speaker.model, speaker.serverVersion, speaker.codecs,
                      speaker.encryptionTypes, speaker.statusFlags }),
            c.expected)
            << c.name;
    }
}

TEST_F(BonjourResolutionTest, AddressChoiceSkipsLinkLocalLoopbackAndIPv6)
{
    makeService().startDiscovery();
    publishReceiver("000000000001@Routable", "a.local.", { "fe80::1", "169.254.3.4", "10.0.0.41", "10.0.0.42" }, 7001);
    publishReceiver("000000000002@LinkLocalOnly", "b.local.", { "169.254.9.9" }, 7002);
    publishReceiver("000000000003@Loopback", "c.local.", { "127.0.0.1" }, 7003);
    ASSERT_TRUE(waitForDiscovered("000000000001"));
    EXPECT_EQ(listed("000000000001")->ipv4Address, "10.0.0.41"); // the first accepted address wins
    // The two refused receivers give no event to wait for, so let their resolutions run out before
    // checking that they are absent.
    settle();
    EXPECT_THAT(listedIDs(), ElementsAre("000000000001"));
    EXPECT_EQ(logs_->count("Découvert"), 1u);
}

// The resolution first gets an error and then the real reply. It has to keep waiting through the
// error, or the receiver would stay off the list until a later browse change.
TEST_F(BonjourResolutionTest, ErrorRepliesAndBookkeepingMessagesDoNotEndTheWait)
{
    makeService().startDiscovery();
    ScriptedDNSServiceDiscovery::Service service;
    service.endpoint = BonjourServiceEndpoint { "000000000004@Patient", "_raop._tcp", "local.", std::nullopt };
    service.hostTarget = "p.local.";
    service.port = 5000;
    service.replyErrorFirst = -65537;
    // Set before publishing, because the browse result starts the resolution, and a try that finds
    // no address ends without a speaker.
    dnssd_->setHostAddresses("p.local.", { "10.0.0.44" });
    dnssd_->publish(service);
    ASSERT_TRUE(waitForDiscovered("000000000004"));
    EXPECT_EQ(listed("000000000004")->port, 5000);
}

// A browse result seen on the loopback interface is treated as if it were not there: Den, already
// listed, counts as no longer announced, and Attic, new, is not even looked up.
TEST_F(BonjourResolutionTest, LoopbackInterfaceResultIsNeitherResolvedNorSeen)
{
    // A vanished receiver that still answers its probe stays listed, so it must be unreachable for
    // the removal to happen.
    probe_->setReachable("10.0.0.50", 7000, false);
    makeService().startDiscovery();
    publishReceiver("000000000005@Den", "den.local.", { "10.0.0.50" }, 7000);
    ASSERT_TRUE(waitForDiscovered("000000000005"));

    // The same receiver now shows only on the loopback interface: it counts as vanished.
    const BonjourServiceEndpoint onLoopback { "000000000005@Den", "_raop._tcp", "local.",
        NetworkInterface { "lo", 1, InterfaceType::loopback } };
    const BonjourServiceEndpoint other { "000000000006@Attic", "_raop._tcp", "local.",
        NetworkInterface { "lo", 1, InterfaceType::loopback } };
    dnssd_->reportToBrowsers({ BrowseResult { onLoopback, std::nullopt }, BrowseResult { other, std::nullopt } });
    ASSERT_TRUE(waitUntil([&] { return listedIDs().empty(); }));
    EXPECT_EQ(dnssd_->resolveCount("000000000006@Attic"), 0u);
    EXPECT_EQ(logs_->count("Récepteur hors ligne sur le réseau: Den (10.0.0.50)"), 1u);
}

// This machine's own announcement must stay out of the list and also erase the record left in the
// cache. The host facts change halfway: the hardware address is unknown while the cache is loaded
// and known when the announcement arrives.
TEST_F(BonjourResolutionTest, ThisMachineAnnouncedAsReceiverIsDroppedAndLeavesTheCache)
{
    // A cached record of this machine from an earlier run, under its hardware-address id, that
    // the load filter keeps (its address was another one then and its id was not known as ours).
    host_->setFacts({ { "192.168.1.50" }, {}, "studio", std::nullopt });
    const AirPlaySpeaker old(kOwnHardwareAddress, std::string(kOwnHardwareAddress) + "@Studio", "Studio", "old.local.",
        "10.9.9.9", 7000, "AudioAccessory1,1", "", "0,1", "0,1", "", SpeakerTransportKind::airPlay);
    seedCache({ old });
    makeService();
    // Makes sure the record was loaded; otherwise its absence at the end would prove nothing.
    ASSERT_TRUE(service_->cachedSpeaker(std::string(kOwnHardwareAddress)).has_value());

    host_->setFacts({ { "192.168.1.50" }, { kOwnHardwareAddress }, "studio", std::nullopt });
    service_->startDiscovery();
    publishReceiver(std::string(kOwnHardwareAddress) + "@Studio", "studio.local.", { "192.168.1.50" }, 7000);
    publishReceiver("000000000007@Salon", "salon.local.", { "10.0.0.70" }, 7000);
    ASSERT_TRUE(waitForDiscovered("000000000007"));
    settle();
    EXPECT_THAT(listedIDs(), ElementsAre("000000000007"));
    EXPECT_FALSE(service_->cachedSpeaker(std::string(kOwnHardwareAddress)).has_value());
    EXPECT_THAT(announced_, ElementsAre("000000000007"));
}

// Losing the announcement is not enough to leave the list: the service probes the receiver, and
// only a failed probe removes it. One that answered is probed again when the browse results next
// change.
TEST_F(BonjourResolutionTest, VanishedReceiverStaysWhileItAnswersAndGoesWhenItDoesNot)
{
    makeService().startDiscovery();
    publishReceiver("000000000008@Kitchen", "kitchen.local.", { "10.0.0.80" }, 7000);
    ASSERT_TRUE(waitForDiscovered("000000000008"));

    probe_->setReachable("10.0.0.80", 7000, true);
    dnssd_->withdraw("000000000008@Kitchen");
    ASSERT_TRUE(waitUntil([&] { return !probe_->calls().empty(); }));
    settle();
    // A single call, in the form address:port/timeout. The vanish check allows 350 ms, the rescan
    // 500 ms.
    EXPECT_THAT(probe_->calls(), ElementsAre("10.0.0.80:7000/350ms"));
    EXPECT_TRUE(listed("000000000008").has_value());

    // Checked again at the next change of the results; now it is gone.
    probe_->setReachable("10.0.0.80", 7000, false);
    publishReceiver("000000000009@Garage", "garage.local.", { "10.0.0.90" }, 7000);
    // The vanish check removes it under the lock and logs after; the garage's resolution may
    // publish the list without it in between, so wait for the line too.
    const std::string offline = "Récepteur hors ligne sur le réseau: Kitchen (10.0.0.80)";
    ASSERT_TRUE(
        waitUntil([&] { return !listed("000000000008") && listed("000000000009") && logs_->count(offline) > 0; }));
    EXPECT_EQ(logs_->count(offline), 1u);
    // Still known to the cache, and a removal writes no cache.
    EXPECT_TRUE(service_->cachedSpeaker(std::string("000000000008")).has_value());
}

// A listening TCP socket on 127.0.0.2, standing in for a receiver's RTSP port.
class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        socklen_t length = sizeof address;
        // The calls stop at the first failure, which leaves the port at 0. ADD_FAILURE is used
        // since fatal assertions cannot stand in a constructor. Nothing calls accept: the kernel
        // completes connections by itself within the backlog, which is all a probe needs.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.2";
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close(); }
    // May be called twice: the exchange sets the descriptor to -1, so the destructor does nothing
    // after an explicit close and cannot close a reused number.
    void close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(BonjourResolutionTest, VanishCheckUsesTheSessionProbeByDefault)
{
    useSessionProbe_ = true;
    LoopbackListener receiver;
    makeService().startDiscovery();
    publishReceiver("00000000000F@Bench", "bench.local.", { "127.0.0.2" }, receiver.port());
    ASSERT_TRUE(waitForDiscovered("00000000000F"));

    dnssd_->withdraw("00000000000F@Bench"); // still accepting connections: stays listed
    publishReceiver("000000000010@Shelf", "shelf.local.", { "127.0.0.3" }, 7000);
    ASSERT_TRUE(waitForDiscovered("000000000010"));
    settle();
    EXPECT_TRUE(listed("00000000000F").has_value());

    receiver.close(); // refused at once: gone at the next change
    // Closing the socket reports nothing by itself; this withdrawal is the change that makes the
    // service probe Bench again.
    dnssd_->withdraw("000000000010@Shelf");
    ASSERT_TRUE(waitUntil([&] { return !listed("00000000000F"); }));
    EXPECT_EQ(logs_->count("Récepteur hors ligne sur le réseau: Bench (127.0.0.2)"), 1u);
}

// Once resolved, a receiver keeps its first result, so the second publication's address and model
// are not fetched.
TEST_F(BonjourResolutionTest, AlreadyResolvedReceiverIsNotResolvedAgainOnBrowseUpdates)
{
    makeService().startDiscovery();
    publishReceiver("00000000000A@Office", "office.local.", { "10.0.0.100" }, 7000, { "am=One" });
    ASSERT_TRUE(waitForDiscovered("00000000000A"));
    publishReceiver("00000000000A@Office", "office.local.", { "10.0.0.101" }, 7000, { "am=Two" });
    // Published after the update, so its discovery shows that the update has been seen and passed
    // over.
    publishReceiver("00000000000B@Hall", "hall.local.", { "10.0.0.110" }, 7000);
    ASSERT_TRUE(waitForDiscovered("00000000000B"));
    EXPECT_EQ(dnssd_->resolveCount("00000000000A@Office"), 1u);
    EXPECT_EQ(listed("00000000000A")->model, "One");
}

// A try that ends without an address must free its id, so that a later browse change can start
// another. The failed try and the successful one make exactly two resolutions.
TEST_F(BonjourResolutionTest, UnresolvedReceiverIsTriedAgainAtTheNextChange)
{
    makeService().startDiscovery();
    publishReceiver("00000000000C@Late", "late.local.", {}, 7000); // the host answers no address yet
    // The first try ends with its address look-up. Waiting only for a moment without queries is
    // not enough: there is one between the service look-up and the address look-up, and a try
    // still running when the address appears would find it at once.
    ASSERT_TRUE(waitUntil([&] { return dnssd_->addressLookUpCount() == 1 && dnssd_->liveOperationCount() == 0; }));
    settle();
    dnssd_->setHostAddresses("late.local.", { "10.0.0.120" });
    // A change that lands while the failed try is still handing back its id is not one for it (at
    // most one try per id); the next change is.
    for (int change = 0; change < 3 && !listed("00000000000C"); ++change) {
        const std::string id = "00000000000" + std::string(1, char('D' + change));
        publishReceiver(id + "@Other", "other.local.", { "10.0.0.130" }, 7000);
        ASSERT_TRUE(waitForDiscovered(id));
    }
    ASSERT_TRUE(waitForDiscovered("00000000000C"));
    EXPECT_EQ(dnssd_->resolveCount("00000000000C@Late"), 2u);
}

TEST_F(BonjourResolutionTest, BrowserStatesDriveIsBrowsing)
{
    makeService().startDiscovery();
    // The flag is posted before the line is written: wait for both.
    EXPECT_TRUE(waitUntil(
        [&] { return service_->isBrowsing().get() && logs_->count("I NWBrowser _raop._tcp opérationnel.") == 1; }));

    service_->stopDiscovery();
    ASSERT_TRUE(waitUntil([&] { return !service_->isBrowsing().get(); }));
    EXPECT_EQ(dnssd_->runningBrowserCount(), 0u);

    dnssd_->failBrowsers(BrowserState { BrowserStateKind::failed, "DNS-SD error -65537 (unknown)", -65537 });
    service_->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return logs_->count("E Erreur NWBrowser _raop._tcp: DNS-SD error -65537") == 1; }));
    // The flag is false already, so there is no change to wait for. The predicate never holds,
    // which gives a wrongly posted true the full 50 ms to arrive.
    loop_.runUntil([] { return false; }, 50ms);
    EXPECT_FALSE(service_->isBrowsing().get());
}

// startDiscovery on a running service replaces the browser: three starts in total, one left
// running. Resolved receivers outlive the old browser, so Loft stays listed and is not resolved a
// second time.
TEST_F(BonjourResolutionTest, RestartKeepsResolvedReceiversAndRunsOneBrowser)
{
    makeService().startDiscovery();
    publishReceiver("00000000000E@Loft", "loft.local.", { "10.0.0.140" }, 7000);
    ASSERT_TRUE(waitForDiscovered("00000000000E"));
    service_->startDiscovery();
    service_->startDiscovery();
    EXPECT_EQ(dnssd_->runningBrowserCount(), 1u);
    EXPECT_EQ(dnssd_->startedBrowserCount(), 3u);
    ASSERT_TRUE(waitUntil([&] { return service_->isBrowsing().get(); }));
    settle();
    EXPECT_TRUE(listed("00000000000E").has_value());
    EXPECT_EQ(dnssd_->resolveCount("00000000000E@Loft"), 1u);
}

// Tests forceRefreshDiscovery, which restarts browsing, probes the cached receivers at their
// stored addresses and resolves those that do not answer. isRefreshing falls 900 ms after the
// probe pass, so the tests advance the loop's clock to see it.
class RescanTest : public DiscoveryFixture {
protected:
    // The probe pass, once done, leaves the task that clears the flag on the main queue's timer.
    const std::function<bool()> clearingScheduled = [] { return mainQueue().nextDeadline().has_value(); };

    // The host, model, version and flags are unlike those the tests publish, so an assertion can
    // tell a cached value from a resolved one.
    static AirPlaySpeaker cached(const std::string& id, const std::string& name, const std::string& address)
    {
        return AirPlaySpeaker(id, id + "@" + name, name, "old.local.", address, 7000, "CachedModel", "9.9", "0,1",
            "0,1", "0x44", SpeakerTransportKind::airPlay);
    }
};

// The cached records take different ways. Awake answers its probe and is listed straight from the
// cache; Asleep does not answer, is resolved by its service name and comes back at a new address;
// Garbled is resolved too; the wired device takes no part.
TEST_F(RescanTest, ReachableCachedReceiverIsRegisteredFromTheCacheAndOthersAreResolved)
{
    seedCache({ cached("000000000011", "Awake", "10.0.1.1"), cached("000000000012", "Asleep", "10.0.1.2"),
        cached("000000000013", "Garbled", "10.0.1.999"),
        AirPlaySpeaker("coreaudio:usb-1", "usb-1", "USB DAC", "coreaudio.local", "0.0.0.0", 0, "USB / USB-C", "", "",
            "", "", SpeakerTransportKind::wired, "usb-1") });
    probe_->setReachable("10.0.1.1", 7000, true);
    // Woken by the rescan, the sleeping one answers its resolution at a new address.
    publishReceiver("000000000012@Asleep", "asleep.local.", { "10.0.1.22" }, 7012, { "am=NewModel", "et=0,4" });
    // Without browse results, whatever is discovered here can only come from the rescan.
    dnssd_->failBrowsers(BrowserState { BrowserStateKind::failed, "no browsing in this test", -1 });
    makeService();

    service_->forceRefreshDiscovery();
    ASSERT_TRUE(waitUntil([&] { return service_->isRefreshing().get(); }));
    ASSERT_TRUE(waitForDiscovered("000000000011"));
    ASSERT_TRUE(waitForDiscovered("000000000012"));
    settle();

    EXPECT_EQ(logs_->count("Relance rapide du scan mDNS + réveil actif des enceintes en veille profonde…"), 1u);
    EXPECT_EQ(logs_->count("Découvert: « Awake » [CachedModel] → 10.0.1.1:7000 [sonde directe 10.0.1.1]"), 1u);
    EXPECT_EQ(*listed("000000000011"), cached("000000000011", "Awake", "10.0.1.1"));
    // Cached TXT values win over the new record; address, host and port are new.
    const auto woken = *listed("000000000012");
    EXPECT_EQ(woken.ipv4Address, "10.0.1.22");
    EXPECT_EQ(woken.port, 7012);
    EXPECT_EQ(woken.hostname, "asleep.local.");
    EXPECT_EQ(woken.model, "CachedModel");
    EXPECT_EQ(woken.encryptionTypes, "0,1");
    // The local device is not probed; a garbled address does not answer and is resolved.
    EXPECT_THAT(probe_->calls(),
        ::testing::UnorderedElementsAre("10.0.1.1:7000/500ms", "10.0.1.2:7000/500ms", "10.0.1.999:7000/500ms"));
    EXPECT_EQ(dnssd_->resolveCount("000000000013@Garbled"), 1u);
    EXPECT_EQ(dnssd_->startedBrowserCount(), 1u);

    // Advance the clock only once the timer is set; time that passes earlier would not count
    // towards its 900 ms.
    ASSERT_TRUE(waitUntil(clearingScheduled));
    EXPECT_TRUE(service_->isRefreshing().get());
    loop_.advance(899ms);
    EXPECT_TRUE(service_->isRefreshing().get());
    loop_.advance(1ms);
    EXPECT_FALSE(service_->isRefreshing().get());
}

// With nothing to probe, the flag must still go up and come down by the same timer. Discovery was
// already running, so the refresh makes it two browsers started.
TEST_F(RescanTest, EmptyCacheStillRestartsAndClearsTheFlag)
{
    makeService().startDiscovery();
    service_->forceRefreshDiscovery();
    ASSERT_TRUE(waitUntil([&] { return service_->isRefreshing().get(); }));
    EXPECT_EQ(dnssd_->startedBrowserCount(), 2u);
    EXPECT_EQ(dnssd_->runningBrowserCount(), 1u);
    ASSERT_TRUE(waitUntil(clearingScheduled));
    loop_.advance(900ms);
    EXPECT_FALSE(service_->isRefreshing().get());
}

} // namespace
} // namespace tandrel::testing
