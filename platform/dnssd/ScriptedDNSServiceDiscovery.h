#pragma once

#include "platform/dnssd/DNSServiceDiscovery.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// DNS-SD for tests: a scripted network of announced services and host addresses.
//
// Browsers report `ready` when started (or the failure set with failBrowsers) followed by the
// current result set, and the whole set again after every publish or withdraw. Queries answer
// like the Avahi daemon does: an internal message that calls no reply comes first, then the
// replies, each a message on a readable descriptor. A service or host that is not on the
// network never answers (the caller's deadline ends the wait). With replies held, new queries
// receive nothing until the hold is lifted, so a test can keep a resolution in flight.
//
// Any thread, takes the script's lock; browsers are reported to under it, so reports follow the order of
// the changes.
class ScriptedDNSServiceDiscovery final : public DNSServiceDiscovery {
public:
    struct Service {
        BonjourServiceEndpoint endpoint;
        std::optional<TXTDictionary> browseTXT; // the metadata browse results carry
        std::string hostTarget; // empty: the resolve reply has no host target
        std::uint16_t port = 0;
        std::vector<std::uint8_t> txtRecord; // the raw bytes the resolution returns
        // Non-zero: a reply with this error comes before the good one.
        DNSServiceErrorCode replyErrorFirst = kDNSServiceNoError;
    };

    ScriptedDNSServiceDiscovery();
    ~ScriptedDNSServiceDiscovery() override;

    // Announces a service, replacing one with the same name, type, domain and interface.
    void publish(Service service);
    // Withdraws every announcement with this name.
    void withdraw(const std::string& name);
    // The addresses an address look-up answers, in order: IPv4 or IPv6 text.
    void setHostAddresses(const std::string& hostName, std::vector<std::string> addresses);

    // Browsers started from now on report this instead of `ready` and then nothing.
    void failBrowsers(std::optional<BrowserState> failure);
    // Reports a result set to every running browser as it stands, bypassing the network (for
    // results a real network rarely gives: a loopback interface, a foreign type).
    void reportToBrowsers(const std::vector<BrowseResult>& results);
    std::size_t runningBrowserCount() const;
    std::size_t startedBrowserCount() const;

    void setRepliesHeld(bool held);
    // Queries fail to start with this code while set.
    void setStartFailure(std::optional<DNSServiceErrorCode> code);
    std::size_t resolveCount(const std::string& name) const;
    std::size_t addressLookUpCount() const;
    // Resolutions alive now, and the most that were ever alive at once.
    std::size_t liveResolveCount() const;
    std::size_t peakLiveResolveCount() const;
    // Queries of either kind alive now.
    std::size_t liveOperationCount() const;

    std::unique_ptr<ServiceBrowser> makeBrowser(const std::string& type, const std::string& domain) override;
    Result<std::unique_ptr<DNSServiceOperation>> resolve(
        const std::string& name, const std::string& type, const std::string& domain, ResolveReply reply) override;
    Result<std::unique_ptr<DNSServiceOperation>> lookUpIPv4Addresses(
        const std::string& hostName, AddressReply reply) override;

    // The TXT record bytes for these entries ("am=AirPort10,115"), in order.
    static std::vector<std::uint8_t> txtRecordBytes(const std::vector<std::string>& entries);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tandrel
