/*
 * Pins down the speaker value type: the names of the transport kinds, equality and hash, the JSON
 * record in both directions, the labels, and the rules that tell this machine from other
 * receivers. Many tests are tables run through one loop, with the row printed on failure. Tests on
 * the fixture see a fake host identity with fixed addresses and names, so the result does not
 * depend on the computer that runs them. receiver() and minimalRecord() give the starting speaker
 * and record, from which a test changes just the members it is about.
 */
#include "core/AirPlaySpeaker.h"

#include "core/HostIdentity.h"
#include "tests/support/FakeHostIdentity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include <functional>
#include <memory>
#include <vector>

namespace tandrel {
namespace {

using testing::FakeHostIdentity;

using nlohmann::json;
using Kind = SpeakerTransportKind;

// With its default arguments this speaker matches none of the facts in machineFacts(): id,
// address, host name and display name all differ, so it counts as another device until a test
// changes something. The device UID is left absent.
AirPlaySpeaker receiver(std::string id = "F0F1F2F3F4F5", std::string displayName = "Salon",
                        std::string model = "AudioAccessory5,1", Kind kind = Kind::airPlay)
{
    return AirPlaySpeaker(id, id + "@" + displayName, displayName, "salon.local", "192.168.1.40", 7000, model,
                          "366.0", "0,1,2,3", "0,3,5", "0x4", kind);
}

// Holds exactly the members a record must have; without one of them fromJSON fails. The optional
// ones are left out, so their defaults show up in the speaker read.
json minimalRecord()
{
    return {{"id", "F0F1F2F3F4F5"},      {"raopServiceName", "F0F1F2F3F4F5@Salon"},
            {"displayName", "Salon"},    {"hostname", "salon.local"},
            {"ipv4Address", "192.168.1.40"}, {"port", 7000}};
}

// "This machine" is the same fake for every test here, whatever host runs them; names are
// compared in a fixed locale.
class AirPlaySpeakerTest : public ::testing::Test {
protected:
    static FakeHostIdentity::Facts machineFacts()
    {
        return {.ipv4Addresses = {"192.168.1.20"},
                .hardwareAddresses = {"0A1B2C3D4E5F"},
                .hostName = "Studio-Mac",
                .computerName = "Bureau de Léa"};
    }

    void SetUp() override
    {
        UErrorCode status = U_ZERO_ERROR;
        // The ICU default locale belongs to the whole process, so a change here would reach later
        // tests if TearDown did not put the former one back.
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale_, status);
    }

    std::shared_ptr<FakeHostIdentity> host_ = std::make_shared<FakeHostIdentity>(machineFacts());

private:
    // Must stay below host_: members are constructed in the order they are declared, and the
    // override needs the finished fake. Destruction runs the other way, so the override ends
    // first.
    HostIdentity::Override override_{host_};
    // Read while the fixture is constructed, which is before SetUp replaces the default.
    icu::Locale savedLocale_ = icu::Locale::getDefault();
};

TEST(SpeakerTransportKindTest, NamesOfEveryKind)
{
    struct Case {
        Kind kind;
        std::string_view raw, label, symbol;
    };
    const Case cases[] = {
        {Kind::airPlay, "airplay", "AirPlay", "airplayaudio"},
        {Kind::bluetooth, "bluetooth", "Bluetooth", "dot.radiowaves.left.and.right"},
        {Kind::wired, "wired", "Wired", "cable.connector"},
        {Kind::localBuiltIn, "builtin", "Built-in", "laptopcomputer"},
    };
    // Has to stop the test on a mismatch because the loop indexes both arrays. It also fails when
    // a kind is added without a row here.
    ASSERT_EQ(std::size(kAllSpeakerTransportKinds), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(kAllSpeakerTransportKinds[i], c.kind);
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(displayLabel(c.kind), c.label);
        EXPECT_EQ(symbolName(c.kind), c.symbol);
        EXPECT_EQ(speakerTransportKindFromRawValue(c.raw), c.kind);
    }
    // Raw values are matched exactly: another case, a hyphen, an empty text or a trailing space
    // gives no kind.
    for (std::string_view raw : {"AirPlay", "BUILTIN", "built-in", "", "airplay "})
        EXPECT_EQ(speakerTransportKindFromRawValue(raw), std::nullopt) << raw;
}

TEST(AirPlaySpeakerValueTest, EveryFieldTakesPartInEqualityAndHash)
{
    const AirPlaySpeaker base = receiver();
    std::hash<AirPlaySpeaker> hash;
    AirPlaySpeaker copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(hash(copy), hash(base));

    // Each entry changes one member. The id, service name and display name are read through
    // accessors, so those entries build a new speaker with one argument replaced. They leave out
    // the device UID, which base does not have either, so nothing else differs.
    const std::function<void(AirPlaySpeaker&)> changes[] = {
        [](auto& s) { s.hostname = "salon-2.local"; },
        [](auto& s) { s.ipv4Address = "192.168.1.41"; },
        [](auto& s) { s.port = 7001; },
        [](auto& s) { s.model = "AudioAccessory6,1"; },
        [](auto& s) { s.serverVersion = "377.0"; },
        [](auto& s) { s.codecs = "0,1"; },
        [](auto& s) { s.encryptionTypes = "0,4"; },
        [](auto& s) { s.statusFlags = "0x44"; },
        [](auto& s) { s.transportKind = Kind::wired; },
        [](auto& s) { s.coreAudioDeviceUID = "BuiltInSpeakerDevice"; },
        [](auto& s) { s.coreAudioDeviceUID = ""; }, // present but empty differs from absent
        [](auto& s) { s = AirPlaySpeaker("F0F1F2F3F4F6", s.raopServiceName(), s.displayName(), s.hostname,
                                         s.ipv4Address, s.port, s.model, s.serverVersion, s.codecs,
                                         s.encryptionTypes, s.statusFlags, s.transportKind); },
        [](auto& s) { s = AirPlaySpeaker(s.id(), "other@Salon", s.displayName(), s.hostname, s.ipv4Address,
                                         s.port, s.model, s.serverVersion, s.codecs, s.encryptionTypes,
                                         s.statusFlags, s.transportKind); },
        [](auto& s) { s = AirPlaySpeaker(s.id(), s.raopServiceName(), "Cuisine", s.hostname, s.ipv4Address,
                                         s.port, s.model, s.serverVersion, s.codecs, s.encryptionTypes,
                                         s.statusFlags, s.transportKind); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy each time keeps the changes from adding up, so the printed index points to
        // one member.
        AirPlaySpeaker changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << i;
        // Unequal values may share a hash in general. For these fixed inputs they must not, which
        // is how a member left out of the hash is noticed.
        EXPECT_NE(hash(changed), hash(base)) << i;
    }

    AirPlaySpeaker otherFlags = base;
    otherFlags.statusFlags = "0x5";
    EXPECT_EQ(otherFlags.id(), base.id()); // same speaker in lists, different value
}

TEST_F(AirPlaySpeakerTest, WrittenRecordsReadBackEqual)
{
    // Empty texts and port 0 are values, not missing members: the empty codecs must read back
    // empty and not turn into the default "0,1".
    AirPlaySpeaker withUID("coreaudio:USB-DAC", "", "USB DAC", "", "", 0, "Headphones", "", "", "", "",
                           Kind::wired, "USB-DAC");
    AirPlaySpeaker maxPort = receiver();
    // The highest port the reader accepts; 65536 is refused in BadRecordsFailNamingTheMember.
    maxPort.port = 65535;
    for (const AirPlaySpeaker& speaker : {receiver(), withUID, maxPort,
                                          receiver("LOCAL_MAC", "Ce Mac", "Mac14,2", Kind::localBuiltIn)}) {
        json record = speaker.toJSON();
        // Twelve members are written for every speaker and coreAudioDeviceUID only when present,
        // never as null. So withUID gives 13 and the other three give 12.
        EXPECT_EQ(record.size(), speaker.coreAudioDeviceUID ? 13u : 12u) << record;
        EXPECT_EQ(record.contains("coreAudioDeviceUID"), speaker.coreAudioDeviceUID.has_value()) << record;
        // The reader refuses 7000.0 as a wrong type, so a port written as a floating-point number
        // could not be read back.
        EXPECT_TRUE(record["port"].is_number_integer()) << record;
        EXPECT_EQ(record["port"], speaker.port);
        EXPECT_EQ(record["transportKind"], rawValue(speaker.transportKind));
        EXPECT_EQ(record["raopServiceName"], speaker.raopServiceName());

        auto fromJSON = AirPlaySpeaker::fromJSON(record);
        ASSERT_TRUE(fromJSON.ok()) << fromJSON.error().message;
        EXPECT_EQ(*fromJSON, speaker);
        auto fromText = AirPlaySpeaker::fromJSONText(speaker.toJSONText());
        ASSERT_TRUE(fromText.ok()) << fromText.error().message;
        EXPECT_EQ(*fromText, speaker);
    }
}

TEST_F(AirPlaySpeakerTest, MissingOrNullOptionalMembersTakeTheirDefaults)
{
    // Spells out the defaults: "AirPlay Receiver" for the model, "0,1" for codecs and encryption
    // types, empty texts for server version and status flags, no device UID. The kind is airPlay
    // because neither the id nor the address of this record points to this machine.
    const AirPlaySpeaker expected("F0F1F2F3F4F5", "F0F1F2F3F4F5@Salon", "Salon", "salon.local", "192.168.1.40", 7000,
                                  "AirPlay Receiver", "", "0,1", "0,1", "", Kind::airPlay);
    // For an optional member null means the same as absent. For a required one it is an error,
    // reported as a missing member.
    json withNulls = minimalRecord();
    for (const char* key :
         {"model", "serverVersion", "codecs", "encryptionTypes", "statusFlags", "coreAudioDeviceUID", "transportKind"})
        withNulls[key] = nullptr;
    json withUnknownMembers = minimalRecord();
    withUnknownMembers["volume"] = 0.5;
    // Member names are case-sensitive, so "Model" is just another unknown member: its number is no
    // type error, and model still takes the default.
    withUnknownMembers["Model"] = 12;

    for (const json& record : {minimalRecord(), withNulls, withUnknownMembers}) {
        auto speaker = AirPlaySpeaker::fromJSON(record);
        ASSERT_TRUE(speaker.ok()) << record << ": " << speaker.error().message;
        EXPECT_EQ(*speaker, expected) << record;
    }
}

TEST_F(AirPlaySpeakerTest, RecordsWithoutTransportKindFollowTheLegacyRule)
{
    struct Case {
        const char* id;
        const char* ipv4Address;
        // json(nullptr) is a third case next to absent and a text: the member is written with the
        // value null, and must lead to the same kind as leaving it out.
        std::optional<json> transportKind; // nullopt: member absent
        Kind expected;
    };
    const Case cases[] = {
        {"LOCAL_MAC", "192.168.1.40", std::nullopt, Kind::localBuiltIn},
        {"F0F1F2F3F4F5", "127.0.0.1", std::nullopt, Kind::localBuiltIn},
        {"local_mac", "192.168.1.40", std::nullopt, Kind::airPlay},
        {"F0F1F2F3F4F5", "127.0.0.2", std::nullopt, Kind::airPlay},
        {"LOCAL_MAC", "192.168.1.40", json(nullptr), Kind::localBuiltIn},
        {"F0F1F2F3F4F5", "192.168.1.40", json(nullptr), Kind::airPlay},
        {"LOCAL_MAC", "127.0.0.1", json("bluetooth"), Kind::bluetooth},
        {"F0F1F2F3F4F5", "192.168.1.40", json("builtin"), Kind::localBuiltIn},
    };
    for (const auto& c : cases) {
        json record = minimalRecord();
        record["id"] = c.id;
        record["ipv4Address"] = c.ipv4Address;
        if (c.transportKind)
            record["transportKind"] = *c.transportKind;
        auto speaker = AirPlaySpeaker::fromJSON(record);
        ASSERT_TRUE(speaker.ok()) << record;
        EXPECT_EQ(speaker->transportKind, c.expected) << record;
    }
}

TEST_F(AirPlaySpeakerTest, BadRecordsFailNamingTheMember)
{
    using E = SpeakerRecordError;
    // The keys are copied into strings owned by the returned lambda. An initializer_list only
    // refers to its elements, and those are gone by the time the loop calls the lambda.
    auto without = [](std::initializer_list<const char*> keys) {
        return [keys = std::vector<std::string>(keys.begin(), keys.end())](json& r) {
            for (const auto& key : keys)
                r.erase(key);
        };
    };
    auto with = [](const char* key, json value) { return [key, value](json& r) { r[key] = value; }; };
    struct Case {
        std::function<void(json&)> change;
        E code;
        const char* member;
    };
    // The type is judged before the range: a port given as text, 7000.0 or true is wrongType,
    // while an integer outside 0 to 65535 is invalidValue. The range has to be tested before the
    // number is narrowed: cut to 16 bits, 65536 would become 0 and UINT64_MAX 65535, both
    // acceptable ports. An empty transportKind is invalid and does not fall back to the rule for
    // records without one.
    const Case cases[] = {
        {without({"id"}), E::memberMissing, "id"},
        {with("hostname", nullptr), E::memberMissing, "hostname"},
        {with("port", nullptr), E::memberMissing, "port"},
        // Required members are looked up in the order id, ipv4Address, raopServiceName,
        // displayName, hostname, port: the first one missing is named.
        {without({"port", "hostname", "displayName", "raopServiceName", "ipv4Address", "id"}), E::memberMissing, "id"},
        {without({"port", "hostname", "displayName", "raopServiceName", "ipv4Address"}), E::memberMissing,
         "ipv4Address"},
        {without({"port", "hostname", "displayName", "raopServiceName"}), E::memberMissing, "raopServiceName"},
        {without({"port", "hostname", "displayName"}), E::memberMissing, "displayName"},
        {without({"port", "hostname"}), E::memberMissing, "hostname"},
        {with("displayName", 42), E::wrongType, "displayName"},
        {with("id", json::array()), E::wrongType, "id"},
        {with("port", "7000"), E::wrongType, "port"},
        {with("port", 7000.0), E::wrongType, "port"},
        {with("port", true), E::wrongType, "port"},
        {with("port", 65536), E::invalidValue, "port"},
        {with("port", -1), E::invalidValue, "port"},
        {with("port", UINT64_MAX), E::invalidValue, "port"},
        {with("model", 5), E::wrongType, "model"},
        {with("statusFlags", false), E::wrongType, "statusFlags"},
        {with("coreAudioDeviceUID", json::object()), E::wrongType, "coreAudioDeviceUID"},
        {with("transportKind", 1), E::wrongType, "transportKind"},
        {with("transportKind", "AirPlay"), E::invalidValue, "transportKind"},
        {with("transportKind", ""), E::invalidValue, "transportKind"},
    };
    for (const auto& c : cases) {
        json record = minimalRecord();
        c.change(record);
        auto speaker = AirPlaySpeaker::fromJSON(record);
        ASSERT_FALSE(speaker.ok()) << record;
        EXPECT_EQ(speaker.error().domain, "AirPlaySpeaker");
        EXPECT_EQ(speaker.error().code, static_cast<int>(c.code)) << record << ": " << speaker.error().message;
        // The name is searched for together with its quotes, so "id" is not found by chance inside
        // a longer word such as "invalid".
        EXPECT_NE(speaker.error().message.find(std::string("\"") + c.member + "\""), std::string::npos)
            << speaker.error().message;
    }
}

TEST_F(AirPlaySpeakerTest, TextThatIsNotARecordFails)
{
    // Being valid JSON is not enough: the array, null, string and number parse but are not
    // objects, and they get the same code as broken text. The last text is an object with the byte
    // 0xFF in a string, which no UTF-8 text contains.
    for (const char* text : {"", "{", "not json", "{\"id\":}", "[]", "null", "\"Salon\"", "7000",
                             "{\"id\":\"\xFF\"}"}) {
        auto speaker = AirPlaySpeaker::fromJSONText(text);
        ASSERT_FALSE(speaker.ok()) << text;
        EXPECT_EQ(speaker.error().code, static_cast<int>(SpeakerRecordError::notJSON)) << text;
    }
}

TEST_F(AirPlaySpeakerTest, TextsThatAreNotUTF8AreWrittenWithReplacementCharacters)
{
    // Covers different kinds of bad text: 0xFF and 0xFE never occur in UTF-8, 0xC3 opens a
    // two-byte sequence that the end of the text cuts off, and 0x80 continues a sequence that was
    // never opened.
    AirPlaySpeaker speaker("F0F1\xFF", "F0F1\xFF@Salon", "Salon \xC3", "salon.local", "192.168.1.40", 7000, "\x80",
                           "", "0,1", "0,1", "", Kind::airPlay, "uid\xFE");
    std::string text;
    // By default nlohmann's dump() throws on text that is not UTF-8, so the writer has to choose
    // replacement explicitly.
    ASSERT_NO_THROW(text = speaker.toJSONText());
    auto read = AirPlaySpeaker::fromJSONText(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Each bad byte comes back as one U+FFFD, so the round trip loses information: the speaker
    // read has another id than the one written.
    EXPECT_EQ(read->id(), "F0F1\uFFFD");
    EXPECT_EQ(read->displayName(), "Salon \uFFFD");
    EXPECT_EQ(read->model, "\uFFFD");
    EXPECT_EQ(read->coreAudioDeviceUID, "uid\uFFFD");
}

TEST_F(AirPlaySpeakerTest, LabelsFollowTheTransportKind)
{
    struct Case {
        Kind kind;
        const char* model;
        const char* ipv4Address;
        const char* shortLabel;
        const char* menuLabel;
    };
    const Case cases[] = {
        {Kind::airPlay, "AudioAccessory5,1", "192.168.1.40", "AirPlay", "Salon"},
        {Kind::airPlay, "MacBookPro18,1", "192.168.1.40", "AirPlay", "Salon (Other AirPlay Mac)"},
        {Kind::airPlay, "MacBookPro18,1", "192.168.1.20", "AirPlay", "Salon"}, // this machine
        {Kind::bluetooth, "MacBookPro18,1", "", "Bluetooth", "Salon"},
        {Kind::wired, "", "", "Wired", "Salon (Wired)"},
        {Kind::wired, "Headphones", "", "Headphones", "Salon (Headphones)"},
        {Kind::localBuiltIn, "Mac14,2", "", "My Mac", "Salon"},
    };
    for (const auto& c : cases) {
        AirPlaySpeaker speaker = receiver("F0F1F2F3F4F5", "Salon", c.model, c.kind);
        speaker.ipv4Address = c.ipv4Address;
        EXPECT_EQ(speaker.transportShortLabel(), c.shortLabel) << c.model;
        EXPECT_EQ(speaker.menuDisplayLabel(), c.menuLabel) << c.model;
        EXPECT_EQ(speaker.symbolName(), symbolName(c.kind));
    }
}

TEST_F(AirPlaySpeakerTest, FlagshipEdgeSpeakerByModelOrName)
{
    struct Case {
        const char* model;
        const char* displayName;
        bool expected;
    };
    // A match in either the model or the display name is enough, anywhere in the text and in any
    // case. Accents count, so "Voví" is no match, and neither is the shorter "Vov".
    const Case cases[] = {
        {"Vovi Edge 2", "Salon", true},
        {"AudioAccessory5,1", "salon vOVI", true},
        {"", "VOVI", true},
        {"AudioAccessory5,1", "Salon", false},
        {"Voví", "Vov", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(receiver("F0F1F2F3F4F5", c.displayName, c.model).isFlagshipEdgeSpeaker(), c.expected)
            << c.model << " / " << c.displayName;
}

TEST(AirPlaySpeakerModelTest, LooksLikeMacHardwareModel)
{
    struct Case {
        const char* model;
        bool expected;
    };
    // Case matters for the bare "Mac" prefix, so "mac14,2" and "MAC14,2" fail, but not for the
    // longer family names: "imac21,1" passes, and so do "Some macbookair" and "XMACPRO", where the
    // name is not even at the start.
    const Case cases[] = {
        {"Mac14,2", true},          {"MacBookPro18,1", true},  {"Macmini9,1", true},
        {"MacStudio", true},        {"iMac21,1", true},        {"imac21,1", true},
        {"Some macbookair", true},  {"XMACPRO", true},         {"mac14,2", false},
        {"AudioAccessory5,1", false}, {"MAC14,2", false},      {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AirPlaySpeaker::looksLikeMacHardwareModel(c.model), c.expected) << c.model;
}

TEST_F(AirPlaySpeakerTest, IsLocalMacTestsInOrder)
{
    // The defaults describe a receiver that is not this machine, so a row names only what it
    // changes. Designated initializers must follow the order of declaration; keep that in mind
    // when moving a field.
    struct Case {
        const char* name;
        Kind kind = Kind::airPlay;
        // Compared in two ways: with "LOCAL_MAC" case-sensitively, and with the hardware addresses
        // after colons and case are evened out, so 0a:1b:2c:3d:4e:5f equals 0A1B2C3D4E5F.
        std::string id = "F0F1F2F3F4F5";
        std::string ipv4Address = "192.168.1.40";
        // Compared without regard to case once trailing dots and a single .local are removed.
        // "studio-mac.LOCAL." becomes "studio-mac" and matches "Studio-Mac";
        // "studio-mac.local.local" still ends in .local and does not.
        std::string hostname = "salon.local";
        std::string displayName = "Salon";
        // The computer name counts only together with a Mac model, so a receiver that happens to
        // bear the same name is not taken for this machine. Case is ignored there, but accents are
        // not: "LÉA" matches "Léa" and "Lea" does not.
        std::string model = "AudioAccessory5,1";
        bool expected = false;
    };
    // The kind is decided first: bluetooth and wired are refused even with the old id or the
    // loopback address, and built-in is accepted with nothing else matching. For the airPlay kind
    // one matching id, address or name is enough.
    const Case cases[] = {
        {.name = "another receiver"},
        {.name = "bluetooth is never this machine", .kind = Kind::bluetooth, .id = "LOCAL_MAC", .expected = false},
        {.name = "wired is never this machine", .kind = Kind::wired, .ipv4Address = "127.0.0.1", .expected = false},
        {.name = "built-in always is", .kind = Kind::localBuiltIn, .expected = true},
        {.name = "old id", .id = "LOCAL_MAC", .expected = true},
        {.name = "old id in another case", .id = "local_mac"},
        {.name = "loopback", .ipv4Address = "127.0.0.1", .expected = true},
        {.name = "other loopback", .ipv4Address = "127.0.0.2"},
        {.name = "interface address", .ipv4Address = "192.168.1.20", .expected = true},
        {.name = "hardware address", .id = "0A1B2C3D4E5F", .expected = true},
        {.name = "hardware address with colons, lower case", .id = "0a:1b:2c:3d:4e:5f", .expected = true},
        {.name = "another hardware address", .id = "0A1B2C3D4E5E"},
        {.name = "host name in another case", .hostname = "studio-mac", .expected = true},
        {.name = "host name with dot and .LOCAL", .hostname = "studio-mac.LOCAL.", .expected = true},
        {.name = "host name in another domain", .hostname = "studio-mac.lan"},
        {.name = "only one .local removed", .hostname = "studio-mac.local.local"},
        {.name = "computer name, Mac model", .displayName = "bureau de LÉA", .model = "MacBookPro18,1", .expected = true},
        {.name = "computer name, other model", .displayName = "Bureau de Léa", .model = "AudioAccessory5,1"},
        {.name = "computer name without accent", .displayName = "Bureau de Lea", .model = "MacBookPro18,1"},
    };
    for (const auto& c : cases) {
        AirPlaySpeaker speaker(c.id, c.id + "@" + c.displayName, c.displayName, c.hostname, c.ipv4Address, 7000,
                               c.model, "", "", "", "", c.kind);
        EXPECT_EQ(speaker.isLocalMac(), c.expected) << c.name;
    }
}

TEST_F(AirPlaySpeakerTest, EmptyOrUnavailableNamesNeverMatch)
{
    struct Case {
        const char* machineHostName;
        std::optional<std::string> computerName;
        const char* hostname;
        const char* displayName;
    };
    // Two empty names would compare equal, and a receiver without a host name would then pass for
    // this machine. The check has to come after the clean-up, because "..." and ".local" become
    // empty only there. A computer name that is unavailable matches nothing either, even when the
    // display name is the one machineFacts() uses.
    const Case cases[] = {
        {"", std::nullopt, "", "Salon"},
        {"...", std::nullopt, ".", "Salon"},        // both empty once the dots are gone
        {".local", std::nullopt, "", "Salon"},
        {"studio", std::nullopt, "", "Salon"},
        {"studio", "", "salon.local", ""},          // empty computer name
        {"studio", std::nullopt, "salon.local", "Bureau de Léa"},
    };
    for (const auto& c : cases) {
        // Replaces all facts, so the addresses are empty as well and only the names could match.
        host_->setFacts({.hostName = c.machineHostName, .computerName = c.computerName});
        // The Mac model matters here: with another one the computer name would not be compared,
        // and the last two rows would prove nothing.
        AirPlaySpeaker speaker("F0F1F2F3F4F5", "", c.displayName, c.hostname, "192.168.1.40", 7000, "Mac14,2", "",
                               "", "", "", Kind::airPlay);
        EXPECT_FALSE(speaker.isLocalMac()) << c.machineHostName << " / " << c.hostname << " / " << c.displayName;
    }
}

TEST_F(AirPlaySpeakerTest, AddressesAreReadAfreshOnEachCall)
{
    // The speaker keeps this address to the end of the test; only the host's facts change, so a
    // different answer must come from reading them again.
    AirPlaySpeaker speaker = receiver();
    speaker.ipv4Address = "10.0.0.9";
    EXPECT_FALSE(speaker.isLocalMac());
    EXPECT_EQ(AirPlaySpeaker::localIPv4Addresses(), (std::set<std::string>{"127.0.0.1", "192.168.1.20"}));
    EXPECT_EQ(AirPlaySpeaker::localMACAddresses(), std::set<std::string>{"0A1B2C3D4E5F"});

    // Facts not given here become empty, so the hardware address disappears together with the old
    // interface address.
    host_->setFacts({.ipv4Addresses = {"10.0.0.9"}});
    EXPECT_TRUE(speaker.isLocalMac());
    EXPECT_EQ(AirPlaySpeaker::localIPv4Addresses(), (std::set<std::string>{"10.0.0.9", "127.0.0.1"}));
    EXPECT_TRUE(AirPlaySpeaker::localMACAddresses().empty());

    host_->setFacts({});
    EXPECT_FALSE(speaker.isLocalMac());
    EXPECT_EQ(AirPlaySpeaker::localIPv4Addresses(), std::set<std::string>{"127.0.0.1"});
}

TEST_F(AirPlaySpeakerTest, CoreAudioDeviceAndRemoteMac)
{
    struct Case {
        const char* name;
        Kind kind;
        const char* model;
        const char* ipv4Address;
        std::optional<std::string> uid;
        bool coreAudio;
        bool remoteMac;
    };
    // A speaker counts as a Core Audio device if it has a device UID, is of another kind than
    // airPlay, or is this machine. A remote Mac needs the airPlay kind, a Mac model and an
    // identity other than this machine, so the wired row is not one despite its MacBookPro18,1
    // model.
    const Case cases[] = {
        {"receiver", Kind::airPlay, "AudioAccessory5,1", "192.168.1.40", std::nullopt, false, false},
        {"receiver with a device", Kind::airPlay, "AudioAccessory5,1", "192.168.1.40", "uid", true, false},
        {"another Mac", Kind::airPlay, "MacBookPro18,1", "192.168.1.40", std::nullopt, false, true},
        {"this Mac as a receiver", Kind::airPlay, "MacBookPro18,1", "127.0.0.1", std::nullopt, true, false},
        {"wired", Kind::wired, "MacBookPro18,1", "", std::nullopt, true, false},
        {"bluetooth", Kind::bluetooth, "", "", std::nullopt, true, false},
        {"built-in", Kind::localBuiltIn, "Mac14,2", "", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        AirPlaySpeaker speaker = receiver("F0F1F2F3F4F5", "Salon", c.model, c.kind);
        speaker.ipv4Address = c.ipv4Address;
        speaker.coreAudioDeviceUID = c.uid;
        EXPECT_EQ(speaker.isCoreAudioDevice(), c.coreAudio) << c.name;
        EXPECT_EQ(speaker.isRemoteMacAirPlayReceiver(), c.remoteMac) << c.name;
    }
}

} // namespace
} // namespace tandrel
