#pragma once

#include "core/Result.h"
#include "platform/dnssd/DNSServiceOperation.h"
#include "platform/dnssd/ServiceBrowser.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct sockaddr;

namespace tandrel {

// Reply of a resolution: the host target (null when the reply has none), the port in network
// byte order and the raw TXT record bytes (length-prefixed entries).
using ResolveReply = std::function<void(DNSServiceErrorCode error, const char* hostTarget,
    std::uint16_t portNetworkOrder, std::span<const std::uint8_t> txtRecord)>;
// Reply of an address look-up: one address per call (null on an error), of any family.
using AddressReply = std::function<void(DNSServiceErrorCode error, const sockaddr* address)>;

// DNS-SD as discovery uses it: a browser per service type, and the blocking building blocks of
// a resolution (service record, then the host's IPv4 address), each a query with a waitable
// descriptor (see DNSServiceOperation). Two implementations: AvahiDNSServiceDiscovery over the
// system daemon, ScriptedDNSServiceDiscovery for tests. Any thread.
class DNSServiceDiscovery {
public:
    virtual ~DNSServiceDiscovery() = default;

    // A browser for `type` ("_raop._tcp") in `domain` ("local."), not started yet.
    virtual std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& type, const std::string& domain) = 0;
    // Starts resolving one service instance (the plain instance name, as the browser gave it) on
    // any interface. Fails when the query cannot be started.
    virtual Result<std::unique_ptr<DNSServiceOperation>> resolve(
        const std::string& name, const std::string& type, const std::string& domain, ResolveReply reply)
        = 0;
    // Starts looking up the IPv4 addresses of a host name ("salon.local.").
    virtual Result<std::unique_ptr<DNSServiceOperation>> lookUpIPv4Addresses(
        const std::string& hostName, AddressReply reply)
        = 0;
};

} // namespace tandrel
