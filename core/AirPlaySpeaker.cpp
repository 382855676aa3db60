/*
 * Turns a speaker record into JSON and back, decides whether a speaker is this very machine, and
 * derives labels and a hash from its fields. Reading runs from fromJSONText into fromJSON, where
 * one RecordReader looks up the members and keeps the first failure, so the caller gets a whole
 * speaker or an Error. The Mac tests rest on isThisMachine, which weighs a speaker against a
 * HostIdentity; the tests for audio devices and remote Macs and the menu label build on its
 * answer. The names of the transport kinds come from a single table.
 */
#include "core/AirPlaySpeaker.h"

#include "core/HostIdentity.h"
#include "core/AsciiCase.h"
#include "core/TextCompare.h"

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

namespace tandrel {

namespace {

using nlohmann::json;

// An id that stands for this machine, both in isThisMachine and in records that have no
// transportKind.
constexpr std::string_view kLocalMacID = "LOCAL_MAC";
constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// The raw name is what records store, so changing one makes records already written with it fail
// to load as an unknown value.
struct TransportKindNames {
    SpeakerTransportKind kind;
    std::string_view raw;
    std::string_view displayLabel;
    std::string_view symbolName;
};

// namesOf indexes this table by the enumerator's value, so the rows must keep the enumerators'
// order and a new kind needs its row at the matching place.
constexpr TransportKindNames kTransportKindNames[] = {
    {SpeakerTransportKind::airPlay, "airplay", "AirPlay", "airplayaudio"},
    {SpeakerTransportKind::bluetooth, "bluetooth", "Bluetooth", "dot.radiowaves.left.and.right"},
    {SpeakerTransportKind::wired, "wired", "Wired", "cable.connector"},
    {SpeakerTransportKind::localBuiltIn, "builtin", "Built-in", "laptopcomputer"},
};

// The index is not checked; each kind needs a row.
const TransportKindNames& namesOf(SpeakerTransportKind kind)
{
    return kTransportKindNames[static_cast<std::size_t>(kind)];
}

// Texts from the network may hold bytes that are not UTF-8; JSON text cannot, and
// nlohmann::json::dump() throws on them. (ICU takes int32_t lengths; a text over 2 GiB is
// dropped rather than misread.)
std::string validUTF8(const std::string& text)
{
    if (text.size() > INT32_MAX)
        return {};
    std::string valid;
    // ICU puts the replacement character U+FFFD in place of malformed bytes, so such a text does
    // not read back byte for byte.
    return icu::UnicodeString::fromUTF8(text).toUTF8String(valid);
}

// Reads the members of one record. The first failure is kept and later reads do nothing, so the
// reading code stays a straight sequence in the order the members are looked up.
class RecordReader {
public:
    explicit RecordReader(const json& record) : record_(record) {}

    const std::optional<Error>& error() const { return error_; }

    // An absent or null member is a failure here. After an earlier failure find gives null as
    // well, but fail then keeps the first error. The empty string returned in either case is only
    // a filler, as fromJSON checks error() before it uses anything.
    std::string requiredString(const char* key)
    {
        const json* member = find(key);
        if (member == nullptr)
            fail(SpeakerRecordError::memberMissing, key, "is missing");
        else if (!member->is_string())
            fail(SpeakerRecordError::wrongType, key, "is not a string");
        return failed() ? std::string() : member->get<std::string>();
    }

    // An absent or null member gives none without a failure, but one of the wrong type fails the
    // record, even though the caller has a default for it.
    std::optional<std::string> optionalString(const char* key)
    {
        const json* member = find(key);
        if (member == nullptr)
            return std::nullopt;
        if (!member->is_string()) {
            fail(SpeakerRecordError::wrongType, key, "is not a string");
            return std::nullopt;
        }
        return member->get<std::string>();
    }

    // Accepts integers from 0 to 65535. A number written as 80.0 is a floating-point value in JSON
    // terms here and counts as the wrong type.
    std::uint16_t requiredPort(const char* key)
    {
        const json* member = find(key);
        if (member == nullptr) {
            fail(SpeakerRecordError::memberMissing, key, "is missing");
            return 0;
        }
        if (!member->is_number_integer()) {
            fail(SpeakerRecordError::wrongType, key, "is not an integer");
            return 0;
        }
        // The library keeps signed and unsigned integers apart, so each is compared in its own
        // type. Reading -1 as unsigned would wrap to a huge value, and a value above the signed
        // range would turn negative.
        bool inRange = member->is_number_unsigned() ? member->get<std::uint64_t>() <= UINT16_MAX
                                                    : member->get<std::int64_t>() >= 0
                                                          && member->get<std::int64_t>() <= UINT16_MAX;
        if (!inRange) {
            fail(SpeakerRecordError::invalidValue, key, "is outside 0 to 65535: " + member->dump());
            return 0;
        }
        return member->get<std::uint16_t>();
    }

private:
    bool failed() const { return error_.has_value(); }

    // The member, or null when it is absent or null, or when an earlier read failed.
    const json* find(const char* key) const
    {
        if (failed())
            return nullptr;
        // A null member counts as absent, so a required one set to null is reported as missing.
        auto it = record_.find(key);
        return it == record_.end() || it->is_null() ? nullptr : &*it;
    }

    void fail(SpeakerRecordError code, const char* key, const std::string& problem)
    {
        // Later problems are dropped, so the error names the member that failed first and not a
        // consequence of it.
        if (!failed())
            error_ = Error{"AirPlaySpeaker", static_cast<int>(code),
                           std::string("Speaker record: member \"") + key + "\" " + problem + "."};
    }

    // Only a reference: the record must outlive the reader, as it does in fromJSON.
    const json& record_;
    std::optional<Error> error_;
};

// Host names compare without surrounding dots and without one ".local" suffix in any case.
std::string_view normalisedHostName(std::string_view name)
{
    // Dots go first, so that a trailing one cannot hide the suffix: "Studio.LOCAL." becomes
    // "Studio.LOCAL" and then "Studio". The result is a view into the caller's text and must not
    // outlive it.
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    constexpr std::string_view kLocalSuffix = ".local";
    // The length test comes first because the iterator arithmetic would otherwise step before the
    // start of a short name.
    if (name.size() >= kLocalSuffix.size()
        && std::equal(kLocalSuffix.begin(), kLocalSuffix.end(), name.end() - kLocalSuffix.size(),
                      [](char a, char b) { return a == asciiLower(b); }))
        name.remove_suffix(kLocalSuffix.size());
    return name;
}

// Adds the loopback address whether or not the host lists it among its interfaces.
std::set<std::string> withLoopback(std::set<std::string> addresses)
{
    addresses.emplace(kLoopbackAddress);
    return addresses;
}

// Goes from identifiers to names and stops at the first match: kind, fixed id or address,
// interface address, hardware address, host name, and last the computer name, which needs the
// model to back it up.
bool isThisMachine(const AirPlaySpeaker& speaker, const HostIdentity& host)
{
    // For any kind but AirPlay the kind alone decides: a Bluetooth or wired speaker is not this
    // machine, even though it is attached to it.
    if (speaker.transportKind != SpeakerTransportKind::airPlay)
        return speaker.transportKind == SpeakerTransportKind::localBuiltIn;
    if (speaker.id() == kLocalMacID || speaker.ipv4Address == kLoopbackAddress)
        return true;
    if (withLoopback(host.interfaceIPv4Addresses()).contains(speaker.ipv4Address))
        return true;

    // A receiver's id is usually its hardware address, so this machine announced as a receiver
    // shows up here.
    std::string hardwareID;
    // Brought to capitals without colons, so "aa:bb:0c" becomes "AABB0C". The lookup below is
    // exact, so the host's set has to use the same form.
    for (char c : speaker.id()) {
        if (c != ':')
            hardwareID += asciiUpper(c);
    }
    if (!hardwareID.empty() && host.hardwareAddresses().contains(hardwareID))
        return true;

    std::string_view speakerHost = normalisedHostName(speaker.hostname);
    // Held in a variable of its own because machineHost is a view into it; a view of a temporary
    // would dangle.
    std::string machineHostName = host.networkHostName();
    std::string_view machineHost = normalisedHostName(machineHostName);
    // Two empty names would compare equal, so a speaker without a host name must not match a
    // machine without one.
    if (!speakerHost.empty() && !machineHost.empty() && caseInsensitiveEquals(speakerHost, machineHost))
        return true;

    // A computer name can be shared by some other device on the network, so it counts only for a
    // model that looks like a Mac.
    std::optional<std::string> computerName = host.computerName();
    if (computerName && !computerName->empty() && caseInsensitiveEquals(*computerName, speaker.displayName()))
        return AirPlaySpeaker::looksLikeMacHardwareModel(speaker.model);
    return false;
}

// All fields in order; the kind through its raw value, the UID after a presence marker.
std::size_t hashOf(const AirPlaySpeaker& speaker)
{
    std::size_t seed = 0;
    // The running seed goes into every step, so the order of the calls is part of the result.
    // Equal speakers must hash alike, so a field that equality ignores must not be added.
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    std::hash<std::string_view> text;
    combine(text(speaker.id()));
    combine(text(speaker.raopServiceName()));
    combine(text(speaker.displayName()));
    combine(text(speaker.hostname));
    combine(text(speaker.ipv4Address));
    combine(speaker.port);
    combine(text(speaker.model));
    combine(text(speaker.serverVersion));
    combine(text(speaker.codecs));
    combine(text(speaker.encryptionTypes));
    combine(text(speaker.statusFlags));
    combine(text(rawValue(speaker.transportKind)));
    // The marker lets a missing UID and an empty one feed different input to the hash.
    combine(speaker.coreAudioDeviceUID.has_value());
    if (speaker.coreAudioDeviceUID)
        combine(text(*speaker.coreAudioDeviceUID));
    return seed;
}

} // namespace

std::string_view rawValue(SpeakerTransportKind kind)
{
    return namesOf(kind).raw;
}

// The match is exact, case included. An unknown name gives none rather than a default kind, and
// fromJSON turns that into an error.
std::optional<SpeakerTransportKind> speakerTransportKindFromRawValue(std::string_view raw)
{
    for (const auto& names : kTransportKindNames) {
        if (names.raw == raw)
            return names.kind;
    }
    return std::nullopt;
}

std::string_view displayLabel(SpeakerTransportKind kind)
{
    return namesOf(kind).displayLabel;
}

std::string_view symbolName(SpeakerTransportKind kind)
{
    return namesOf(kind).symbolName;
}

// Inside the parentheses of the initialisers a shared name means the parameter, not the member, so
// each text is moved from the argument. The parameters are left moved-from afterwards.
AirPlaySpeaker::AirPlaySpeaker(std::string id, std::string raopServiceName, std::string displayName,
                               std::string hostname, std::string ipv4Address, std::uint16_t port, std::string model,
                               std::string serverVersion, std::string codecs, std::string encryptionTypes,
                               std::string statusFlags, SpeakerTransportKind transportKind,
                               std::optional<std::string> coreAudioDeviceUID)
    : hostname(std::move(hostname))
    , ipv4Address(std::move(ipv4Address))
    , port(port)
    , model(std::move(model))
    , serverVersion(std::move(serverVersion))
    , codecs(std::move(codecs))
    , encryptionTypes(std::move(encryptionTypes))
    , statusFlags(std::move(statusFlags))
    , transportKind(transportKind)
    , coreAudioDeviceUID(std::move(coreAudioDeviceUID))
    , id_(std::move(id))
    , raopServiceName_(std::move(raopServiceName))
    , displayName_(std::move(displayName))
{
}

// Each free text passes through validUTF8, without which the dump in toJSONText could throw on
// bytes taken from the network.
json AirPlaySpeaker::toJSON() const
{
    json record = {
        {"id", validUTF8(id_)},
        {"raopServiceName", validUTF8(raopServiceName_)},
        {"displayName", validUTF8(displayName_)},
        {"hostname", validUTF8(hostname)},
        {"ipv4Address", validUTF8(ipv4Address)},
        {"port", port},
        {"model", validUTF8(model)},
        {"serverVersion", validUTF8(serverVersion)},
        {"codecs", validUTF8(codecs)},
        {"encryptionTypes", validUTF8(encryptionTypes)},
        {"statusFlags", validUTF8(statusFlags)},
        {"transportKind", rawValue(transportKind)},
    };
    // Left out when there is none, which fromJSON reads back as none.
    if (coreAudioDeviceUID)
        record["coreAudioDeviceUID"] = validUTF8(*coreAudioDeviceUID);
    return record;
}

std::string AirPlaySpeaker::toJSONText() const
{
    return toJSON().dump();
}

// Requires id, address, service name, display name, host name and port; the other members may be
// missing. The first bad member ends the reading, so with both a bad id and a bad port the id is
// the one reported.
Result<AirPlaySpeaker> AirPlaySpeaker::fromJSON(const json& record)
{
    if (!record.is_object())
        return Error{"AirPlaySpeaker", static_cast<int>(SpeakerRecordError::notJSON),
                     "Speaker record is not a JSON object."};

    RecordReader reader(record);
    std::string id = reader.requiredString("id");
    std::string ipv4Address = reader.requiredString("ipv4Address");
    std::string raopServiceName = reader.requiredString("raopServiceName");
    std::string displayName = reader.requiredString("displayName");
    std::string hostname = reader.requiredString("hostname");
    std::uint16_t port = reader.requiredPort("port");
    // The defaults stand in for absent members only. A member of the wrong type also yields its
    // default here, but the error check below rejects the record before it can be used.
    std::string model = reader.optionalString("model").value_or("AirPlay Receiver");
    std::string serverVersion = reader.optionalString("serverVersion").value_or("");
    std::string codecs = reader.optionalString("codecs").value_or("0,1");
    std::string encryptionTypes = reader.optionalString("encryptionTypes").value_or("0,1");
    std::string statusFlags = reader.optionalString("statusFlags").value_or("");
    std::optional<std::string> coreAudioDeviceUID = reader.optionalString("coreAudioDeviceUID");
    std::optional<std::string> transportKindText = reader.optionalString("transportKind");
    if (reader.error())
        return *reader.error();

    SpeakerTransportKind transportKind = SpeakerTransportKind::airPlay;
    // A stated kind must be a known one. Without the member the kind stays AirPlay unless the id
    // or the address marks this machine.
    if (transportKindText) {
        auto kind = speakerTransportKindFromRawValue(*transportKindText);
        if (!kind)
            return Error{"AirPlaySpeaker", static_cast<int>(SpeakerRecordError::invalidValue),
                         "Speaker record: member \"transportKind\" has an unknown value \"" + *transportKindText
                             + "\"."};
        transportKind = *kind;
    } else if (id == kLocalMacID || ipv4Address == kLoopbackAddress) {
        // Records written before the member existed knew only this Mac and network receivers.
        transportKind = SpeakerTransportKind::localBuiltIn;
    }

    // The id and the address are moved from here, so the comparisons above have to come first.
    return AirPlaySpeaker(std::move(id), std::move(raopServiceName), std::move(displayName), std::move(hostname),
                          std::move(ipv4Address), port, std::move(model), std::move(serverVersion),
                          std::move(codecs), std::move(encryptionTypes), std::move(statusFlags), transportKind,
                          std::move(coreAudioDeviceUID));
}

// Turns the parser's exception into an Error, so broken text and a bad record reach the caller in
// the same way.
Result<AirPlaySpeaker> AirPlaySpeaker::fromJSONText(std::string_view text)
{
    json record;
    try {
        record = json::parse(text);
    } catch (const json::parse_error& error) {
        return Error{"AirPlaySpeaker", static_cast<int>(SpeakerRecordError::notJSON),
                     std::string("Speaker record is not valid JSON: ") + error.what()};
    }
    return fromJSON(record);
}

std::string AirPlaySpeaker::transportShortLabel() const
{
    switch (transportKind) {
    case SpeakerTransportKind::airPlay:
        return "AirPlay";
    case SpeakerTransportKind::bluetooth:
        return "Bluetooth";
    case SpeakerTransportKind::wired:
        // A wired speaker shows its model where it has one, since the model says more than the
        // kind.
        return model.empty() ? "Wired" : model;
    case SpeakerTransportKind::localBuiltIn:
        return "My Mac";
    }
    // Reached only by a value outside the four enumerators; without it the function could end with
    // no return.
    return "AirPlay";
}

// Either field is enough, in any case and anywhere in the text.
bool AirPlaySpeaker::isFlagshipEdgeSpeaker() const
{
    return caseInsensitiveContains(model, "Vovi") || caseInsensitiveContains(displayName_, "Vovi");
}

// Asks for the host identity on each call and stores no answer in the speaker, so a copied or
// reloaded speaker carries no stale result.
bool AirPlaySpeaker::isLocalMac() const
{
    return isThisMachine(*this, *HostIdentity::current());
}

// The two field tests come first, so the host is consulted only for an AirPlay speaker without a
// device UID.
bool AirPlaySpeaker::isCoreAudioDevice() const
{
    return transportKind != SpeakerTransportKind::airPlay || coreAudioDeviceUID.has_value() || isLocalMac();
}

// Leaves out this machine, which can show up as an AirPlay receiver with a Mac model too.
bool AirPlaySpeaker::isRemoteMacAirPlayReceiver() const
{
    return transportKind == SpeakerTransportKind::airPlay && !isLocalMac() && looksLikeMacHardwareModel(model);
}

// A wired "Desk" with the model "USB Audio" reads "Desk (USB Audio)", and "Desk (Wired)" without a
// model. The wired test comes first and so spares the host lookup for that kind.
std::string AirPlaySpeaker::menuDisplayLabel() const
{
    if (transportKind == SpeakerTransportKind::wired)
        return displayName_ + " (" + transportShortLabel() + ")";
    if (isRemoteMacAirPlayReceiver())
        return displayName_ + " (Other AirPlay Mac)";
    return displayName_;
}

// The prefix test is exact in case and catches short forms such as "Mac14,3". The family names are
// found in any case and at any place, so "iMac21,1" and "macbookpro18,1" match as well.
bool AirPlaySpeaker::looksLikeMacHardwareModel(std::string_view model)
{
    constexpr std::string_view kFamilies[] = {"MacBook", "iMac", "MacMini", "MacStudio", "MacPro"};
    return model.starts_with("Mac") || std::any_of(std::begin(kFamilies), std::end(kFamilies), [&](auto family) {
               return caseInsensitiveContains(model, family);
           });
}

// Never empty, as the loopback address is always included.
std::set<std::string> AirPlaySpeaker::localIPv4Addresses()
{
    return withLoopback(HostIdentity::current()->interfaceIPv4Addresses());
}

std::set<std::string> AirPlaySpeaker::localMACAddresses()
{
    return HostIdentity::current()->hardwareAddresses();
}

} // namespace tandrel

// Lets speakers be keys of unordered containers. hashOf sits in an unnamed namespace and can be
// reached only from this source file, so the body has to stay here.
std::size_t std::hash<tandrel::AirPlaySpeaker>::operator()(const tandrel::AirPlaySpeaker& speaker) const noexcept
{
    return tandrel::hashOf(speaker);
}
