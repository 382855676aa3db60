#pragma once

#include "core/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tandrel {

// How a speaker is reached.
enum class SpeakerTransportKind { airPlay, bluetooth, wired, localBuiltIn };

inline constexpr SpeakerTransportKind kAllSpeakerTransportKinds[] = {
    SpeakerTransportKind::airPlay, SpeakerTransportKind::bluetooth, SpeakerTransportKind::wired,
    SpeakerTransportKind::localBuiltIn};

// "airplay", "bluetooth", "wired", "builtin": the text stored in speaker records.
std::string_view rawValue(SpeakerTransportKind kind);
// Exact, case-sensitive match of one of the raw values.
std::optional<SpeakerTransportKind> speakerTransportKindFromRawValue(std::string_view raw);
// "AirPlay", "Bluetooth", "Wired", "Built-in".
std::string_view displayLabel(SpeakerTransportKind kind);
// The symbol image drawn for a speaker of this kind.
std::string_view symbolName(SpeakerTransportKind kind);

// Error::code of a speaker record that cannot be read (domain "AirPlaySpeaker").
enum class SpeakerRecordError {
    notJSON = 1,       // the text does not parse, or the record is not a JSON object
    memberMissing = 2, // a required member is absent or null
    wrongType = 3,     // a member holds the wrong JSON type
    invalidValue = 4,  // a port outside 0 to 65535, an unknown transport kind
};

// One output target, an AirPlay receiver or a local output device. A plain value: copy it
// freely and use it from any thread; the identity questions read HostIdentity::current().
class AirPlaySpeaker {
public:
    AirPlaySpeaker(std::string id, std::string raopServiceName, std::string displayName, std::string hostname,
                   std::string ipv4Address, std::uint16_t port, std::string model, std::string serverVersion,
                   std::string codecs, std::string encryptionTypes, std::string statusFlags,
                   SpeakerTransportKind transportKind, std::optional<std::string> coreAudioDeviceUID = std::nullopt);

    // Fixed at construction; `id` is the identity of the speaker in lists and assignments.
    const std::string& id() const { return id_; }
    const std::string& raopServiceName() const { return raopServiceName_; }
    const std::string& displayName() const { return displayName_; }

    std::string hostname;
    std::string ipv4Address; // dotted-decimal text
    std::uint16_t port = 0;  // RTSP port
    std::string model;
    std::string serverVersion;
    std::string codecs;          // comma-separated codec numbers
    std::string encryptionTypes; // comma-separated encryption-type numbers
    std::string statusFlags;
    SpeakerTransportKind transportKind = SpeakerTransportKind::airPlay;
    std::optional<std::string> coreAudioDeviceUID; // the local device that plays this speaker

    bool operator==(const AirPlaySpeaker&) const = default;

    // One object with a member per field; coreAudioDeviceUID only when present. Texts that are
    // not valid UTF-8 are written with U+FFFD in place of the bad bytes, so the value can always
    // be serialised.
    nlohmann::json toJSON() const;
    std::string toJSONText() const;
    // Applies the defaults of optional members and, without transportKind, the rule of records
    // written before that member existed. Fails with a SpeakerRecordError naming the member.
    static Result<AirPlaySpeaker> fromJSON(const nlohmann::json& record);
    static Result<AirPlaySpeaker> fromJSONText(std::string_view text);

    std::string transportShortLabel() const;
    std::string_view symbolName() const { return tandrel::symbolName(transportKind); }
    // A speaker of the flagship edge line, ranked first in lists.
    bool isFlagshipEdgeSpeaker() const;
    // This very machine: never streamed to over the network, played through a local output.
    bool isLocalMac() const;
    // Played through a local output device rather than over RAOP.
    bool isCoreAudioDevice() const;
    // Another Mac that accepts AirPlay.
    bool isRemoteMacAirPlayReceiver() const;
    std::string menuDisplayLabel() const;

    static bool looksLikeMacHardwareModel(std::string_view model);
    // This machine's IPv4 addresses, always with "127.0.0.1"; listed afresh on each call.
    static std::set<std::string> localIPv4Addresses();
    // This machine's 6-byte hardware addresses as 12 upper-case hex digits; listed afresh.
    static std::set<std::string> localMACAddresses();

private:
    std::string id_;
    std::string raopServiceName_;
    std::string displayName_;
};

} // namespace tandrel

template <>
struct std::hash<tandrel::AirPlaySpeaker> {
    std::size_t operator()(const tandrel::AirPlaySpeaker& speaker) const noexcept;
};
