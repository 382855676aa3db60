/*
 * Checks how the speaker list is ordered, loaded, filled and stored. The sort tests call the
 * service's static sort on hand-made speakers, while the others run a whole service from the
 * fixture. Those tests write cache and side values into the in-memory store before makeService,
 * because the service reads them as it starts. Receivers and audio devices then come in from the
 * scripted network and the simulator, and a test must wait on the main loop before it reads the
 * result. Destroying the service and making another over the same store stands for a restart of
 * the program.
 */
#include "tests/discovery/DiscoveryTestSupport.h"

#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "tests/support/ReadOnlyView.h"

#include <gmock/gmock.h>

namespace tandrel::testing {
namespace {

// Only the service changes its state (the sides through their setters).
static_assert(ReadOnlyView<decltype(std::declval<AirPlayDiscoveryService&>().speakers())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayDiscoveryService&>().leftSpeakerID())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayDiscoveryService&>().rightSpeakerID())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayDiscoveryService&>().isBrowsing())>);
static_assert(ReadOnlyView<decltype(std::declval<AirPlayDiscoveryService&>().isRefreshing())>);

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Service = AirPlayDiscoveryService;
using enum SpeakerTransportKind;
using enum StereoChannelSide;

AirPlaySpeaker speaker(const std::string& id, const std::string& name, SpeakerTransportKind kind,
    const std::string& model = "AirPlay Receiver", const std::string& address = "10.0.0.9")
{
    // Every kind but airPlay gets a device uid, here the same text as its id; an AirPlay receiver
    // has none.
    std::optional<std::string> uid;
    if (kind != airPlay)
        uid = id;
    return AirPlaySpeaker(id, id + "@" + name, name, "h.local.", address, 7000, model, "", "0,1", "0,1", "", kind, uid);
}

std::vector<std::string> names(const std::vector<AirPlaySpeaker>& speakers)
{
    std::vector<std::string> out;
    for (const auto& s : speakers)
        out.push_back(s.displayName());
    return out;
}

TEST(SpeakerSortOrder, FlagshipThenAirPlayBluetoothWiredBuiltInAndOtherMacsLast)
{
    // The hardware address here equals the id of "Mac Studio" below. That match is what lets a Mac
    // model sort among the ordinary receivers, while "iMac du bureau", also a Mac model, goes to
    // the end.
    FakeHostIdentity::Facts facts { { "192.168.1.50" }, { "A1B2C3D4E5F6" }, "studio", std::nullopt };
    HostIdentity::Override identity(std::make_shared<FakeHostIdentity>(facts));
    const auto sorted = Service::sortedSpeakers({
        speaker("m1", "iMac du bureau", airPlay, "iMac21,1"), speaker("b1", "Boombox", bluetooth, "Bluetooth"),
        speaker("w1", "USB DAC", wired, "USB / USB-C"),
        speaker("l1", "This Mac (MacBook Pro)", localBuiltIn, "Mac Speakers"), speaker("a2", "salon", airPlay),
        speaker("a1", "Bureau", airPlay), speaker("v1", "Zeta", wired, "VOVI Edge"), // flagship by model, any case
        speaker("v2", "Alpha vovi", bluetooth, "Other"), // flagship by name
        speaker("A1B2C3D4E5F6", "Mac Studio", airPlay, "Mac14,13"), // this machine: an ordinary receiver
    });
    // "Zeta" is wired and "Alpha vovi" Bluetooth, yet both come before the AirPlay receivers: the
    // flagship rank outweighs the transport.
    EXPECT_THAT(names(sorted),
        ElementsAre("Alpha vovi", "Zeta", "Bureau", "Mac Studio", "salon", "Boombox", "USB DAC",
            "This Mac (MacBook Pro)", "iMac du bureau"));
}

TEST(SpeakerSortOrder, EqualRankAndNameKeepTheirOrder)
{
    // "Salon" and "SALON" are equal once case is ignored, so x2 stays ahead of x1 as given. A tie
    // broken by id, or a comparison by bytes, would put x1 first.
    const auto sorted = Service::sortedSpeakers(
        { speaker("x2", "Salon", airPlay), speaker("x1", "SALON", airPlay), speaker("x0", "Cave", airPlay) });
    std::vector<std::string> ids;
    for (const auto& s : sorted)
        ids.push_back(s.id());
    EXPECT_THAT(ids, ElementsAre("x0", "x2", "x1"));
}

class SpeakerListTest : public DiscoveryFixture {
protected:
    // Reads the store directly, past the service, so a test can tell a value that was persisted
    // from one held only in memory. An absent key gives nullopt.
    std::optional<std::string> storedString(const char* key) const { return defaults_->stringForKey(key); }
};

// One seeded record for each rule: a built-in name to rewrite, one already rewritten, two that
// stand for this machine, and an ordinary receiver that must survive.
TEST_F(SpeakerListTest, CacheLoadRenamesBuiltInAndLeavesThisMachineOut)
{
    seedCache({ speaker("coreaudio:BuiltInSpeakerDevice", "MacBook Pro Speakers", localBuiltIn, "Mac Speakers"),
        speaker("coreaudio:bi-2", "This Mac (iMac)", localBuiltIn, "Mac Speakers"),
        speaker("LOCAL_MAC", "Studio", airPlay),
        speaker("0000000000A1", "Ourselves", airPlay, "AirPlay Receiver", "192.168.1.50"),
        speaker("0000000000A2", "Salon", airPlay) });
    const auto before = storedCache();
    makeService();

    // The ending " Speakers" is dropped and the rest wrapped: "MacBook Pro Speakers" becomes "This
    // Mac (MacBook Pro)".
    EXPECT_EQ(service_->cachedSpeaker(std::string("coreaudio:BuiltInSpeakerDevice"))->displayName(),
        "This Mac (MacBook Pro)");
    // A name already in that form is not wrapped a second time.
    EXPECT_EQ(service_->cachedSpeaker(std::string("coreaudio:bi-2"))->displayName(), "This Mac (iMac)");
    EXPECT_FALSE(service_->cachedSpeaker(std::string("LOCAL_MAC")));
    EXPECT_FALSE(service_->cachedSpeaker(std::string("0000000000A1")));
    EXPECT_TRUE(service_->cachedSpeaker(std::string("0000000000A2")));
    EXPECT_THAT(service_->speakers().get(), IsEmpty()); // the cache is never listed by itself
    EXPECT_EQ(storedCache(), before); // and not written back at load
}

// Counts the lines of error level, which start with "E ". Checked beside a count of one given
// message, it shows that no other error was logged.
std::size_t errorLines(const LogLines& log)
{
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("E "); }));
}

// A cache that cannot be read as a whole is kept beside its key with one line; the stored value is
// left for the next cache write to replace.
TEST_F(SpeakerListTest, ACacheOfTheWrongShapeIsKeptAsideWithOneLine)
{
    const std::string aside = std::string(Service::cachedSpeakersDefaultsKey) + ".unreadable";
    auto data = [](const std::string& text) { return DefaultsValue(DefaultsData(text.begin(), text.end())); };
    // The cases fail at different stages: text that does not parse, valid JSON whose top level is
    // no object, nesting 300 levels deep, and a stored value that is not data at all. The array
    // holds a well-formed speaker "b", so the check below also shows that records are not picked
    // out of the wrong container.
    const std::vector<std::pair<const char*, DefaultsValue>> cases = {
        { "not JSON", data("{oops") },
        { "an array", data("[" + speaker("b", "B", airPlay).toJSONText() + "]") },
        { "a JSON string", data(R"("b")") },
        { "too deep", data(std::string(300, '[') + std::string(300, ']')) },
        { "text, not data", DefaultsValue("a string, not data") },
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        // The store and the log outlive each case. Without this removal and the clear below, a
        // copy or a line left by the case before could satisfy the checks.
        defaults_->remove(aside);
        defaults_->set(Service::cachedSpeakersDefaultsKey, stored);
        logs_->clear();
        makeService();
        EXPECT_FALSE(service_->cachedSpeaker(std::string("b")));
        // The copy must equal the stored value in type as well as content, so the plain string of
        // the last case stays a string.
        EXPECT_EQ(defaults_->objectForKey(aside), stored);
        EXPECT_EQ(defaults_->objectForKey(Service::cachedSpeakersDefaultsKey), stored);
        EXPECT_EQ(logs_->count("Réglage illisible sous « Tandrel.CachedSpeakers »"), 1u);
        EXPECT_EQ(errorLines(*logs_), 1u);
        service_.reset();
    }
}

TEST_F(SpeakerListTest, OneBadRecordAmongThreeIsKeptAsideAndTheOthersKept)
{
    auto unknownKind = speaker("c", "C", airPlay).toJSON();
    // Only this field is spoiled, so the rejection can come from nothing but the unknown kind.
    unknownKind["transportKind"] = "hologram";
    nlohmann::json cache = { { "a", speaker("a", "A", airPlay).toJSON() }, { "c", unknownKind },
        { "b", speaker("b", "B", wired).toJSON() } };
    const auto text = cache.dump();
    defaults_->set(Service::cachedSpeakersDefaultsKey, DefaultsData(text.begin(), text.end()));
    makeService();

    EXPECT_TRUE(service_->cachedSpeaker(std::string("a")));
    EXPECT_TRUE(service_->cachedSpeaker(std::string("b")));
    EXPECT_FALSE(service_->cachedSpeaker(std::string("c")));
    EXPECT_EQ(logs_->count("Enceinte en cache illisible « c »"), 1u);
    EXPECT_EQ(errorLines(*logs_), 1u);
    const auto aside = defaults_->dataForKey(std::string(Service::cachedSpeakersDefaultsKey) + ".unreadable");
    ASSERT_TRUE(aside);
    // The copy is an object with the bad record alone under its id, not the whole cache.
    EXPECT_EQ(nlohmann::json::parse(aside->begin(), aside->end()), nlohmann::json({ { "c", unknownKind } }));

    // A second start before any cache write finds the same record: no second copy.
    service_.reset();
    makeService();
    EXPECT_FALSE(defaults_->contains(std::string(Service::cachedSpeakersDefaultsKey) + ".unreadable-2"));
}

// An integer and a string array are stored where a string belongs. Each side then starts empty,
// and the value is kept under its own ".unreadable" key with its type unchanged.
TEST_F(SpeakerListTest, ASpeakerIDOfTheWrongKindIsKeptAsideAndLogged)
{
    defaults_->set(Service::leftSpeakerDefaultsKey, 42);
    defaults_->set(Service::rightSpeakerDefaultsKey, std::vector<std::string> { "R" });
    makeService();
    EXPECT_EQ(service_->leftSpeakerID().get(), std::nullopt);
    EXPECT_EQ(service_->rightSpeakerID().get(), std::nullopt);
    EXPECT_EQ(defaults_->integerForKey(std::string(Service::leftSpeakerDefaultsKey) + ".unreadable"), 42);
    EXPECT_EQ(defaults_->stringArrayForKey(std::string(Service::rightSpeakerDefaultsKey) + ".unreadable"),
        std::vector<std::string> { "R" });
    EXPECT_EQ(logs_->count("Réglage illisible sous « Tandrel.LeftSpeakerID »"), 1u);
    EXPECT_EQ(logs_->count("Réglage illisible sous « Tandrel.RightSpeakerID »"), 1u);
    EXPECT_EQ(errorLines(*logs_), 2u);
}

TEST_F(SpeakerListTest, AssignmentKeepsTheSidesDistinctAndPersistsEveryWrite)
{
    // One row: the sides before, the id assigned and to which side, and the sides expected after.
    struct Case {
        const char* name;
        std::optional<std::string> left, right; // before
        std::optional<std::string> id;
        StereoChannelSide side;
        std::optional<std::string> expectedLeft, expectedRight;
    };
    const std::optional<std::string> none;
    const std::string a = "A", b = "B", c = "C";
    // In the first row left is A and right is B. Assigning B to the left gives left B, and the
    // displaced A takes the right, so no speaker ends up on both sides.
    const Case cases[] = {
        { "moving the right speaker to the left swaps", a, b, b, left, b, a },
        { "moving the left speaker to the right swaps", a, b, a, right, b, a },
        { "both sides on one speaker: the other side clears", a, a, a, left, a, none },
        { "an absent id clears only this side", a, b, none, left, none, b },
        { "a third speaker replaces this side only", a, b, c, right, a, c },
        { "reassigning the same side changes nothing", a, b, a, left, a, b },
    };
    makeService();
    // All rows share one service, so each sets both sides first and does not depend on the row
    // before. Inside the loop, c is the row and hides the string c above.
    for (const auto& c : cases) {
        service_->setLeftSpeakerID(c.left);
        service_->setRightSpeakerID(c.right);
        service_->assignSpeaker(c.id, c.side);
        EXPECT_EQ(service_->leftSpeakerID().get(), c.expectedLeft) << c.name;
        EXPECT_EQ(service_->rightSpeakerID().get(), c.expectedRight) << c.name;
        // For an expected nullopt this requires the key to be gone from the store, not to hold an
        // empty string.
        EXPECT_EQ(storedString(Service::leftSpeakerDefaultsKey), c.expectedLeft) << c.name;
        EXPECT_EQ(storedString(Service::rightSpeakerDefaultsKey), c.expectedRight) << c.name;
    }
    // The stored pair comes back with the next run.
    service_->setLeftSpeakerID(std::string("L"));
    service_->setRightSpeakerID(std::string("R"));
    service_.reset();
    makeService();
    EXPECT_EQ(service_->leftSpeakerID().get(), "L");
    EXPECT_EQ(service_->rightSpeakerID().get(), "R");
}

TEST_F(SpeakerListTest, SwapMovesBothSidesAndAlwaysLogs)
{
    makeService();
    service_->setLeftSpeakerID(std::string("A"));
    service_->swapLeftRight();
    EXPECT_EQ(service_->leftSpeakerID().get(), std::nullopt);
    EXPECT_EQ(service_->rightSpeakerID().get(), "A");
    EXPECT_FALSE(defaults_->contains(Service::leftSpeakerDefaultsKey));
    EXPECT_EQ(storedString(Service::rightSpeakerDefaultsKey), "A");
    // Both sides are now empty, so the next swap moves nothing; it must still write its line,
    // which makes two in all.
    service_->setRightSpeakerID(std::nullopt);
    service_->swapLeftRight();
    EXPECT_EQ(logs_->count("I Inversion de la paire stéréo Gauche ↔ Droite."), 2u);
}

TEST_F(SpeakerListTest, EmptySidesAreFilledFromNamesOnceAndNeverWithOneSpeakerTwice)
{
    makeService().startDiscovery();
    publishReceiver("0000000000B1@Both Left and Right", "both.local.", { "10.0.2.1" }, 7000);
    // A receiver is announced after its sides are assigned, so they can be read as soon as this
    // wait ends.
    ASSERT_TRUE(waitForDiscovered("0000000000B1"));
    // One speaker named for both sides fills only the left.
    EXPECT_EQ(service_->leftSpeakerID().get(), "0000000000B1");
    EXPECT_EQ(service_->rightSpeakerID().get(), std::nullopt);

    // The match is on part of a word: "Bright" contains "right". The left side is already taken,
    // so only the right is filled.
    publishReceiver("0000000000B2@Bright Speaker", "bright.local.", { "10.0.2.2" }, 7000);
    ASSERT_TRUE(waitUntil([&] { return service_->rightSpeakerID().get() == "0000000000B2"; }));
    EXPECT_EQ(logs_->count("Canal DROIT assigné automatiquement à « Bright Speaker » (10.0.2.2)"), 1u);

    // A better-named speaker later changes nothing.
    publishReceiver("0000000000B3@Salon Gauche", "gauche.local.", { "10.0.2.3" }, 7000);
    ASSERT_TRUE(waitForDiscovered("0000000000B3"));
    EXPECT_EQ(service_->leftSpeakerID().get(), "0000000000B1");
    EXPECT_EQ(logs_->count("Canal GAUCHE assigné automatiquement à « Both Left and Right » (10.0.2.1)"), 1u);
    // The shorter fragment counts left assignments for any speaker, so one line in all means
    // "Salon Gauche" caused none.
    EXPECT_EQ(logs_->count("Canal GAUCHE"), 1u);
}

TEST_F(SpeakerListTest, AssignedSpeakerThatLeavesTheListIsFoundInTheCache)
{
    makeService().startDiscovery();
    publishReceiver("0000000000C1@Cuisine", "cuisine.local.", { "10.0.3.1" }, 7000);
    ASSERT_TRUE(waitForDiscovered("0000000000C1"));
    service_->assignSpeaker(std::string("0000000000C1"), left);
    ASSERT_TRUE(service_->leftSpeaker());
    // The script answers false for an address it does not list, so the withdrawn receiver is
    // dropped from the list.
    dnssd_->withdraw("0000000000C1@Cuisine"); // the probe does not answer
    ASSERT_TRUE(waitUntil([&] { return !listed("0000000000C1"); }));
    // The speaker is looked up in the current list and is gone, while the assigned id stays and
    // still leads to the cached record.
    EXPECT_FALSE(service_->leftSpeaker());
    EXPECT_EQ(service_->leftSpeakerID().get(), "0000000000C1");
    EXPECT_EQ(service_->cachedSpeaker(service_->leftSpeakerID().get())->ipv4Address, "10.0.3.1");
}

TEST_F(SpeakerListTest, DeviceReportsMergeWithReceiversAndAnnounceNewDevicesOnce)
{
    hardware_->addDevice(simulated_device::builtInSpeaker("MacBook Air Speakers"));
    const auto usb = hardware_->addDevice(simulated_device::output("usb-7", "USB DAC", audio_transport::kUSB));
    makeService().startDiscovery();
    publishReceiver("0000000000D1@Salon", "salon.local.", { "10.0.4.1" }, 7000);
    // A receiver's rebuild can publish the devices before their own report has logged and
    // announced them: wait for the announcements too.
    ASSERT_TRUE(waitUntil([&] { return service_->speakers().get().size() == 3 && announced_.size() >= 3; }));
    EXPECT_THAT(names(service_->speakers().get()), ElementsAre("Salon", "USB DAC", "This Mac (MacBook Air)"));
    // The fragment stops at "(uid=" because the simulator chooses the built-in device's uid.
    EXPECT_EQ(logs_->count("Sortie CoreAudio détectée: « This Mac (MacBook Air) » [My Mac] (uid="), 1u);
    EXPECT_EQ(logs_->count("Sortie CoreAudio détectée: « USB DAC » [USB / USB-C] (uid=usb-7)"), 1u);
    // Announcements start on different threads, so their order is not fixed.
    EXPECT_THAT(announced_,
        ::testing::UnorderedElementsAre("coreaudio:usb-7", ::testing::StartsWith("coreaudio:"), "0000000000D1"));
    const auto cache = storedCache();
    EXPECT_NE(cache.find("coreaudio:usb-7"), std::string::npos);
    EXPECT_NE(cache.find("0000000000D1"), std::string::npos);

    // A restart reports the same devices: nothing new is logged or announced.
    service_->startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return service_->isBrowsing().get(); }));
    // A new device gives the wait below something to end on. Had the restart logged the first two
    // devices again, the count would be 5 and not 3.
    hardware_->addDevice(simulated_device::output("bt-1", "Boombox", audio_transport::kBluetooth));
    ASSERT_TRUE(waitUntil([&] { return service_->speakers().get().size() == 4 && announced_.size() >= 4; }));
    EXPECT_EQ(logs_->count("Sortie CoreAudio détectée"), 3u);
    EXPECT_EQ(announced_.size(), 4u);

    // A device that goes leaves the list but stays in the cache.
    hardware_->removeDevice(usb);
    ASSERT_TRUE(waitUntil([&] { return !listed("coreaudio:usb-7"); }));
    EXPECT_EQ(service_->cachedSpeaker(std::string("coreaudio:usb-7"))->displayName(), "USB DAC");
}

TEST_F(SpeakerListTest, OlderIdentityOfThisMachineMovesToTheBuiltInDevice)
{
    // The old record has the id LOCAL_MAC, the loopback address, port 0 and no device uid.
    seedCache({ AirPlaySpeaker("LOCAL_MAC", "LOCAL_MAC", "Studio", "studio.local", "127.0.0.1", 0, "Mac Speakers", "",
        "", "", "", localBuiltIn) });
    defaults_->set(Service::leftSpeakerDefaultsKey, "LOCAL_MAC");
    defaults_->set(Service::rightSpeakerDefaultsKey, "NOWHERE"); // no record anywhere: left alone
    hardware_->addDevice(simulated_device::builtInSpeaker());
    makeService().startDiscovery();
    ASSERT_TRUE(waitUntil([&] { return service_->speakers().get().size() == 1; }));
    const auto builtIn = service_->speakers().get().front().id();
    // Read as soon as the list shows the device, so the assignment must have moved by the time
    // that list is published.
    EXPECT_EQ(service_->leftSpeakerID().get(), builtIn);
    EXPECT_EQ(storedString(Service::leftSpeakerDefaultsKey), builtIn);
    EXPECT_EQ(service_->rightSpeakerID().get(), "NOWHERE");
}

} // namespace
} // namespace tandrel::testing
