#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tandrel {

// Error codes as the DNS-SD replies carry them: 0 is success, anything else a failure of the
// daemon or of the query (the backend's own negative codes pass through unchanged).
using DNSServiceErrorCode = std::int32_t;
inline constexpr DNSServiceErrorCode kDNSServiceNoError = 0;
// The daemon is gone or the connection to it broke: no further reply will come on this query.
inline constexpr DNSServiceErrorCode kDNSServiceConnectionLost = -65563;

// A TXT record as key/value texts; keys compared exactly (case-sensitive).
using TXTDictionary = std::map<std::string, std::string>;

enum class InterfaceType { other, loopback };

struct NetworkInterface {
    std::string name; // "eth0", "lo"
    std::uint32_t index = 0;
    InterfaceType type = InterfaceType::other;

    bool operator==(const NetworkInterface&) const = default;
};

// One announced service instance as the browser sees it. The name is the plain instance name
// ("AABBCCDDEEFF@Salon"), never the escaped full DNS name.
struct BonjourServiceEndpoint {
    std::string name;
    std::string type; // "_raop._tcp"
    std::string domain; // "local."
    std::optional<NetworkInterface> interface; // where it was seen, when the browser knows

    bool operator==(const BonjourServiceEndpoint&) const = default;
};

// One entry of a browser's current result set. `txtRecord` is the Bonjour metadata when the
// browser has it, none otherwise (then the TXT record comes with the resolution).
struct BrowseResult {
    BonjourServiceEndpoint endpoint;
    std::optional<TXTDictionary> txtRecord;

    bool operator==(const BrowseResult&) const = default;
};

enum class BrowserStateKind { setup, ready, waiting, failed, cancelled };

struct BrowserState {
    BrowserStateKind kind = BrowserStateKind::setup;
    // For `failed`: what went wrong, in English.
    std::string errorDescription {};
    DNSServiceErrorCode errorCode = kDNSServiceNoError;

    bool operator==(const BrowserState&) const = default;
};

} // namespace tandrel
