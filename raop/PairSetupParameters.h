#pragma once

#include <string>
#include <string_view>

namespace tandrel {

// Fixed parameters of transient pairing, the same for every receiver; both ends of pair-setup
// (and the test receivers) take them from here.
inline constexpr std::string_view kPairSetupUserName = "Pair-Setup";
inline constexpr std::string_view kTransientPairingPIN = "3939";
// HKDF-SHA-512 salt and infos that turn the SRP session key into the channel keys. "Write" and
// "Read" are the client's view: the receiver reads with the client's write key.
inline constexpr std::string_view kChannelKeySalt = "Control-Salt";
inline constexpr std::string_view kChannelWriteKeyInfo = "Control-Write-Encryption-Key";
inline constexpr std::string_view kChannelReadKeyInfo = "Control-Read-Encryption-Key";

// The SRP identity: user name, colon, PIN ("Pair-Setup:3939").
inline std::string pairSetupIdentity(std::string_view pin = kTransientPairingPIN)
{
    std::string identity(kPairSetupUserName);
    identity += ':';
    identity += pin;
    return identity;
}

} // namespace tandrel
