/*
 * Exercises DNS-SD queries against a scripted backend, and the Avahi backend with no daemon behind
 * it. A resolve or address query returns either an operation or an error. Its callback reports
 * while processResultsUntil works on that operation, so a test starts a query, pumps it until the
 * callback has made a condition true, then checks what the callback stored. The Avahi browser
 * reports through a SerialQueue instead, so its test waits on a semaphore.
 */
#include "platform/dnssd/DNSServiceOperation.h"
#include "platform/dnssd/AvahiDNSServiceDiscovery.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Turns a relative delay into the absolute deadline that processResultsUntil takes; a negative
// delay gives a deadline that has already passed.
std::chrono::steady_clock::time_point in(std::chrono::milliseconds delay)
{
    return std::chrono::steady_clock::now() + delay;
}

TEST(ProcessResultsUntil, WaitsPastBookkeepingForTheReplyAndGivesUpAtTheDeadline)
{
    ScriptedDNSServiceDiscovery dnssd;
    ScriptedDNSServiceDiscovery::Service service;
    service.endpoint = BonjourServiceEndpoint { "AA@Salon", "_raop._tcp", "local.", std::nullopt };
    service.hostTarget = "salon.local.";
    service.port = 7000;
    service.txtRecord = ScriptedDNSServiceDiscovery::txtRecordBytes({ "et=0,1" });
    dnssd.publish(service);

    // The callback writes these by reference, so they are declared before the operation and
    // outlive it.
    std::optional<std::string> host;
    std::uint16_t port = 0;
    std::size_t txtBytes = 0;
    auto resolve = dnssd.resolve("AA@Salon", "_raop._tcp", "local.",
        [&](DNSServiceErrorCode error, const char* target, std::uint16_t networkPort,
            std::span<const std::uint8_t> txt) {
            ASSERT_EQ(error, kDNSServiceNoError);
            host = target;
            // The port arrives in network byte order, as in the DNS-SD C API, and is converted
            // before the comparison with 7000.
            port = ntohs(networkPort);
            txtBytes = txt.size();
        });
    ASSERT_TRUE(resolve.ok());
    // The first message answers nothing; the wait goes on to the reply.
    EXPECT_TRUE(processResultsUntil(**resolve, in(10s), [&] { return host.has_value(); }));
    EXPECT_EQ(host, "salon.local.");
    EXPECT_EQ(port, 7000);
    // A TXT record puts one length byte before each string: "et=0,1" has 6 characters, so 1 + 6 =
    // 7 bytes.
    EXPECT_EQ(txtBytes, 7u);

    bool answered = false;
    auto missing = dnssd.resolve("BB@Nowhere", "_raop._tcp", "local.",
        [&](DNSServiceErrorCode, const char*, std::uint16_t, std::span<const std::uint8_t>) { answered = true; });
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(processResultsUntil(
        **missing, in(30ms), [&] { return answered; }, 5ms));

    // A waiter that comes only after its deadline still takes the reply that came in time.
    host.reset();
    auto late = dnssd.resolve("AA@Salon", "_raop._tcp", "local.",
        [&](DNSServiceErrorCode, const char* target, std::uint16_t, std::span<const std::uint8_t>) { host = target; });
    ASSERT_TRUE(late.ok());
    // `host` was reset above, so true can only come from this operation's own callback.
    EXPECT_TRUE(processResultsUntil(**late, in(-1ms), [&] { return host.has_value(); }));
}

TEST(ScriptedAddressLookUp, AnswersEveryAddressOfTheHostInOrder)
{
    ScriptedDNSServiceDiscovery dnssd;
    dnssd.setHostAddresses("h.local.", { "169.254.1.1", "fe80::2", "10.0.0.3" });
    std::vector<std::string> seen;
    auto lookUp = dnssd.lookUpIPv4Addresses("h.local.", [&](DNSServiceErrorCode, const sockaddr* address) {
        char text[INET6_ADDRSTRLEN] = {};
        // The family picks the cast: the list holds fe80::2 too, and an IPv6 address has to be
        // read through sockaddr_in6. The buffer is sized for the longer IPv6 text.
        if (address->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        else
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        seen.emplace_back(text);
    });
    ASSERT_TRUE(lookUp.ok());
    // If the wait ran out early, the list compared next would be too short.
    processResultsUntil(**lookUp, in(10s), [&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<std::string> { "169.254.1.1", "fe80::2", "10.0.0.3" }));

    dnssd.setStartFailure(-65537);
    auto failed = dnssd.lookUpIPv4Addresses("h.local.", [](DNSServiceErrorCode, const sockaddr*) {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, -65537);
}

TEST(AvahiErrorDescription, NamesKnownCodes)
{
    EXPECT_EQ(AvahiDNSServiceDiscovery::errorDescription(-65537), "DNS-SD error -65537 (unknown)");
    EXPECT_EQ(AvahiDNSServiceDiscovery::errorDescription(-65554), "DNS-SD error -65554 (no such record)");
    // A code without a known name gives the number alone, with no parentheses.
    EXPECT_EQ(AvahiDNSServiceDiscovery::errorDescription(-1), "DNS-SD error -1");
}

// Without a daemon to talk to (a bus address that leads nowhere, so nothing reaches the network),
// the browser reports a failure with the library's code and the queries do not start.
TEST(AvahiBackendWithoutDaemon, BrowserFailsAndQueriesDoNotStart)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tandrel-test-bus", 1);
    AvahiDNSServiceDiscovery dnssd;
    auto queue = SerialQueue::create("com.quillmarsh.Tandrel.test.avahi");
    DispatchSemaphore reported;
    std::optional<BrowserState> state;
    auto browser = dnssd.makeBrowser("_raop._tcp", "local.");
    browser->setStateUpdateHandler([&](const BrowserState& s) {
        // Keeps the first state only, so the delivery caused by the later cancel cannot replace
        // the failure that is checked below.
        if (!state) {
            state = s;
            reported.signal();
        }
    });
    browser->start(queue);
    ASSERT_TRUE(reported.waitFor(10s));
    EXPECT_EQ(state->kind, BrowserStateKind::failed);
    EXPECT_NE(state->errorCode, kDNSServiceNoError);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(state->errorDescription.rfind("DNS-SD error ", 0), 0u);
    browser.reset();
    // The queue is serial, so this empty block returns only after the deliveries queued before it.
    queue->sync([] {}); // the `cancelled` delivery reads `state`

    auto resolve = dnssd.resolve("AA@Salon", "_raop._tcp", "local.",
        [](DNSServiceErrorCode, const char*, std::uint16_t, std::span<const std::uint8_t>) {});
    EXPECT_FALSE(resolve.ok());
    auto lookUp = dnssd.lookUpIPv4Addresses("salon.local.", [](DNSServiceErrorCode, const sockaddr*) {});
    EXPECT_FALSE(lookUp.ok());
}

} // namespace
} // namespace tandrel
