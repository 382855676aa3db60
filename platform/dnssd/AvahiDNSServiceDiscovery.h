#pragma once

#include "platform/dnssd/DNSServiceDiscovery.h"

#include <string>

namespace tandrel {

// DNS-SD over the system's Avahi daemon, through Avahi's Bonjour compatibility library.
// That library has no address look-up call (the A record is queried instead) and its browse
// replies carry no TXT record, so browse results come without metadata and the TXT record
// arrives with the resolution. Each browser runs one thread of its own that waits on the
// daemon connection and reports to the browser's queue. Any thread.
class AvahiDNSServiceDiscovery final : public DNSServiceDiscovery {
public:
    AvahiDNSServiceDiscovery();

    std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& type, const std::string& domain) override;
    Result<std::unique_ptr<DNSServiceOperation>> resolve(
        const std::string& name, const std::string& type, const std::string& domain, ResolveReply reply) override;
    Result<std::unique_ptr<DNSServiceOperation>> lookUpIPv4Addresses(
        const std::string& hostName, AddressReply reply) override;

    // "DNS-SD error -65537 (unknown)" and the like.
    static std::string errorDescription(DNSServiceErrorCode code);
};

} // namespace tandrel
