// Browsing, resolution, the vanish check and the quick rescan of AirPlayDiscoveryService.

#include "discovery/AirPlayDiscoveryService.h"

#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "discovery/ResolutionScheduler.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dnssd/DNSServiceDiscovery.h"

#include <unicode/ustring.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tandrel {

namespace {

// The fallback stands in only for a missing key. A key that is present with an empty value returns
// the empty string.
std::string txtValue(const TXTDictionary& txt, const char* key, const char* fallback)
{
    auto found = txt.find(key);
    return found != txt.end() ? found->second : std::string(fallback);
}

bool isValidUTF8(std::string_view text)
{
    // ICU does the check. Only the two bad-character codes count as invalid, because the
    // buffer-too-small status is the normal outcome of a call with no destination buffer.
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    // Preflight only: a valid text reports the buffer as too small, a bad byte as an invalid char.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

} // namespace

// MARK: - Browsing

void AirPlayDiscoveryService::startDiscovery()
{
    // Held for the whole restart, so two starts cannot interleave and lose track of a browser. The
    // mutex is not recursive, which is why the next line calls the Locked variant and not
    // stopDiscovery().
    std::lock_guard control(controlLock_);
    stopDiscoveryLocked();
    log("Démarrage de la découverte hybride (mDNS AirPlay + CoreAudio Bluetooth/Filaire)…");

    // Set before startMonitoring(), which queues a first device report at once. The handler holds
    // a weak reference, so the monitor does not keep the service alive, and a report that arrives
    // after its destruction does nothing.
    coreAudioMonitor_->setOnDevicesChanged([weak = weak_from_this()](const std::vector<AirPlaySpeaker>& devices) {
        if (auto self = weak.lock())
            self->handleCoreAudioDevicesUpdated(devices);
    });
    coreAudioMonitor_->startMonitoring();

    auto browser = dnssd_->makeBrowser(kRAOPServiceType, kBonjourDomain);
    // Both handlers are in place before start(), so the first state and the first results have
    // somewhere to go.
    browser->setStateUpdateHandler([weak = weak_from_this()](const BrowserState& state) {
        if (auto self = weak.lock())
            self->handleBrowserState(state);
    });
    browser->setBrowseResultsChangedHandler([weak = weak_from_this()](const std::vector<BrowseResult>& results) {
        if (auto self = weak.lock())
            self->handleBrowseResults(results);
    });
    raopBrowser_ = std::move(browser);
    raopBrowser_->start(browserQueue_);
}

void AirPlayDiscoveryService::stopDiscovery()
{
    std::lock_guard control(controlLock_);
    stopDiscoveryLocked();
}

// The caller holds controlLock_. A service that was never started has no browser, so the call is
// harmless then. The speaker maps are left alone: stopping keeps the current list, and a restart
// begins from it.
void AirPlayDiscoveryService::stopDiscoveryLocked()
{
    coreAudioMonitor_->stopMonitoring();
    if (raopBrowser_)
        raopBrowser_->cancel();
    raopBrowser_.reset();
    setIsBrowsingLater(false);
}

// Callers run on the browser queue or on whichever thread starts and stops discovery, while
// isBrowsing_ belongs to the main thread. The value is therefore posted, and readers see it a
// little later.
void AirPlayDiscoveryService::setIsBrowsingLater(bool value)
{
    mainQueue().async([weak = weak_from_this(), value] {
        if (auto self = weak.lock())
            self->isBrowsing_.set(value);
    });
}

void AirPlayDiscoveryService::handleBrowserState(const BrowserState& state)
{
    // Setup and waiting leave isBrowsing_ as it was; only ready raises it, and failure or
    // cancellation lowers it.
    switch (state.kind) {
    case BrowserStateKind::ready:
        setIsBrowsingLater(true);
        log("NWBrowser _raop._tcp opérationnel.");
        break;
    case BrowserStateKind::failed:
        setIsBrowsingLater(false);
        log("Erreur NWBrowser _raop._tcp: " + state.errorDescription, true);
        break;
    case BrowserStateKind::cancelled:
        setIsBrowsingLater(false);
        break;
    case BrowserStateKind::setup:
    case BrowserStateKind::waiting:
        break;
    }
}

AirPlayDiscoveryService::SpeakerIdentity AirPlayDiscoveryService::speakerIdentity(std::string_view serviceName)
{
    // "A1B2@Kitchen" gives id "A1B2" and name "Kitchen"; "A1B2@Den@Home" gives the name
    // "Den@Home". Without an "@" the whole service name serves as both, so the id is not empty
    // merely because the separator is missing.
    const auto at = serviceName.find('@');
    if (at == std::string_view::npos)
        return { std::string(serviceName), std::string(serviceName) };
    return { std::string(serviceName.substr(0, at)), std::string(serviceName.substr(at + 1)) };
}

// Each call gets the full current set of services. Ids that are new go to the scheduler for
// resolution; resolved ids that are absent from the set are not dropped here but probed by
// checkVanishedSpeakers(), since a missing announcement alone does not prove a receiver is off.
void AirPlayDiscoveryService::handleBrowseResults(const std::vector<BrowseResult>& results)
{
    auto isLoopback = [](const BrowseResult& result) {
        return result.endpoint.interface && result.endpoint.interface->type == InterfaceType::loopback;
    };
    // Being a set, it counts a receiver once even when it is listed several times under the same
    // id.
    std::set<std::string> seen;
    for (const auto& result : results) {
        if (!isLoopback(result))
            seen.insert(speakerIdentity(result.endpoint.name).id);
    }
    // Stored before the resolved ids are read: a vanish check that removes one after this read
    // finds it named here and keeps it, and one that removed it before leaves it to resolve.
    std::set<std::string> vanished;
    {
        std::lock_guard guard(lock_);
        browsedIDs_ = seen;
        for (const auto& [id, _] : resolvedByID_) {
            if (!seen.contains(id))
                vanished.insert(id);
        }
    }
    for (const auto& result : results) {
        if (isLoopback(result))
            continue;
        const auto& endpoint = result.endpoint;
        auto identity = speakerIdentity(endpoint.name);
        // A cheap early exit for receivers already known. The task repeats the test when it runs,
        // because another path, such as a rescan probe, may have registered the id while it
        // waited.
        if (isResolved(identity.id))
            continue;
        // At most one resolution per id waits or runs; one named again while it runs runs after
        // it, and has nothing to do when that one found the receiver.
        resolutions_->submit(identity.id,
            [weak = weak_from_this(), identity, endpoint, txt = result.txtRecord.value_or(TXTDictionary {})] {
                auto self = weak.lock();
                if (!self || self->isResolved(identity.id))
                    return;
                self->resolveService(
                    identity.id, endpoint.name, identity.displayName, endpoint.type, endpoint.domain, txt);
            });
    }
    if (vanished.empty())
        return;
    // Probing blocks for up to vanishProbeTimeout per receiver, so it leaves the browser queue
    // free to deliver further results.
    resolveQueue_->async([weak = weak_from_this(), vanished = std::move(vanished)] {
        if (auto self = weak.lock())
            self->checkVanishedSpeakers(vanished);
    });
}

bool AirPlayDiscoveryService::isResolved(const std::string& id) const
{
    std::lock_guard guard(lock_);
    return resolvedByID_.contains(id);
}

bool AirPlayDiscoveryService::isReachable(const AirPlaySpeaker& speaker, std::chrono::milliseconds timeout) const
{
    return probe_(speaker.ipv4Address, speaker.port, timeout);
}

// Works in three steps: copy each speaker under the lock, probe it with the lock released, then
// take the lock again to remove the silent ones. If A, B and C vanished, A answers, B is silent
// but browsed again, and C is silent, only C is removed. Probes run one after another, so three
// silent receivers take about 3 x 350 = 1050 ms at the default timing.
void AirPlayDiscoveryService::checkVanishedSpeakers(const std::set<std::string>& vanishedIDs)
{
    std::vector<std::string> unreachable;
    for (const auto& id : vanishedIDs) {
        std::optional<AirPlaySpeaker> speaker;
        {
            std::lock_guard guard(lock_);
            if (auto found = resolvedByID_.find(id); found != resolvedByID_.end())
                speaker = found->second;
        }
        // Removed by someone else since the browse results came in, so there is nothing left to
        // probe.
        if (!speaker)
            continue;
        // A receiver that still accepts connections stays listed although it is no longer
        // announced. It is tested again with the next browse results that omit it.
        if (!isReachable(*speaker, timing_.vanishProbeTimeout))
            unreachable.push_back(id);
    }
    std::vector<AirPlaySpeaker> removed;
    Rebuild rebuild;
    {
        std::lock_guard guard(lock_);
        for (const auto& id : unreachable) {
            // Newer results name it again: the browser reports only changes, so nothing would
            // list it again while it stays on the network.
            if (browsedIDs_.contains(id))
                continue;
            // Looked up again because the map may have changed during the probes. Only the
            // resolved entry goes; the cached one stays, so a later rescan can still try that
            // receiver.
            if (auto found = resolvedByID_.find(id); found != resolvedByID_.end()) {
                removed.push_back(found->second);
                resolvedByID_.erase(found);
            }
        }
        if (removed.empty())
            return;
        // Built under the same lock as the removals, so the list and its sequence number match the
        // state of the maps at that moment.
        rebuild = rebuildCombinedSpeakersLocked();
    }
    for (const auto& speaker : removed)
        log("Récepteur hors ligne sur le réseau: " + speaker.displayName() + " (" + speaker.ipv4Address + ")");
    publishSpeakersLater(std::move(rebuild));
}

// MARK: - Resolution

TXTDictionary AirPlayDiscoveryService::parseTXTRecordBytes(std::span<const std::uint8_t> bytes)
{
    TXTDictionary dictionary;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // The six bytes 5, "am=X1" give length 5 and end 0 + 1 + 5 = 6, which just fits, and store
        // am as X1. A length of 9 in the same six bytes would give end 10, so parsing stops and
        // keeps what it has read so far.
        const std::size_t length = bytes[offset];
        if (length == 0)
            break;
        const std::size_t end = offset + 1 + length;
        if (end > bytes.size())
            break;
        const std::string_view entry(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
        const auto equals = entry.find('=');
        // An entry without "=" or with invalid UTF-8 is skipped, and parsing goes on with the next
        // one. Only the first "=" separates, so "a=b=c" gives the value "b=c". When a key repeats,
        // the last value wins.
        if (equals != std::string_view::npos && isValidUTF8(entry))
            dictionary.insert_or_assign(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
        offset = end;
    }
    return dictionary;
}

std::optional<AirPlayDiscoveryService::ResolvedEndpoint> AirPlayDiscoveryService::dnsResolveIPv4(
    const std::string& serviceName, const std::string& regType, const std::string& domain) const
{
    // Filled in by the replies, which run on this thread inside processResultsUntil().
    struct ResolveBox {
        // An empty hostname or address means that no usable reply has come yet; the waits below
        // test exactly that. The box is declared ahead of the operations because their callbacks
        // hold a reference to it and must not outlive it.
        std::optional<std::string> hostname;
        std::uint16_t port = 7000;
        TXTDictionary txt;
        std::optional<std::string> ipv4;
    } box;

    {
        // First step: service name to host, port and TXT record. The enclosing block ends this
        // operation before the address lookup starts. With the second step, a resolution blocks
        // for up to 1500 + 1500 = 3000 ms at the default timings.
        auto operation = dnssd_->resolve(serviceName, regType, domain,
            [&box](DNSServiceErrorCode error, const char* hostTarget, std::uint16_t portNetworkOrder,
                std::span<const std::uint8_t> txtRecord) {
                if (error != kDNSServiceNoError || !hostTarget)
                    return;
                // Assigning to a string copies the name, which matters because DNS-SD guarantees
                // the pointer only during the callback. The port arrives in network byte order and
                // is converted on the next line.
                box.hostname = hostTarget;
                box.port = ntohs(portNetworkOrder);
                box.txt = txtRecord.empty() ? TXTDictionary {} : parseTXTRecordBytes(txtRecord);
            });
        if (!operation)
            return std::nullopt;
        // The daemon may send bookkeeping messages before the reply: wait for the reply itself.
        processResultsUntil(**operation, std::chrono::steady_clock::now() + timing_.serviceRecordWait,
            [&box] { return box.hostname.has_value(); });
    }
    if (!box.hostname)
        return std::nullopt;

    {
        auto operation
            = dnssd_->lookUpIPv4Addresses(*box.hostname, [&box](DNSServiceErrorCode error, const sockaddr* address) {
                  if (error != kDNSServiceNoError || !address || address->sa_family != AF_INET)
                      return;
                  char text[16] = {};
                  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
                  if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
                      return;
                  if (std::string_view(text).starts_with("169.254."))
                      return; // link-local: not reachable from other networks, wait for a routable one
                  // The first routable address is kept and later ones are ignored. If only
                  // link-local addresses arrive, the field stays empty, the wait runs to its
                  // deadline and the resolution fails.
                  if (!box.ipv4)
                      box.ipv4 = text;
              });
        if (!operation)
            return std::nullopt;
        processResultsUntil(
            **operation, std::chrono::steady_clock::now() + timing_.addressWait,
            [&box] { return box.ipv4.has_value(); }, timing_.addressPollSlice);
    }
    if (!box.ipv4)
        return std::nullopt;
    return ResolvedEndpoint { *box.hostname, box.port, std::move(box.txt), *box.ipv4 };
}

void AirPlayDiscoveryService::resolveService(const std::string& speakerID, const std::string& serviceName,
    const std::string& displayName, const std::string& serviceType, const std::string& domain,
    const TXTDictionary& initialTXT)
{
    // A failed resolution, or one that ends at the loopback address, returns with the maps
    // untouched, so a receiver that does not answer now keeps its cached entry.
    auto endpoint = dnsResolveIPv4(serviceName, serviceType, domain);
    if (!endpoint || endpoint->ipv4 == "127.0.0.1")
        return;
    // What came with the browse result (or the cache) wins over the resolution's record.
    TXTDictionary txt = initialTXT;
    // Insertion skips keys that are already present. With am=A from the caller and am=B, vs=1 from
    // the record, the result is am=A, vs=1.
    txt.insert(endpoint->txt.begin(), endpoint->txt.end());

    AirPlaySpeaker speaker(speakerID, serviceName, displayName, endpoint->hostname, endpoint->ipv4, endpoint->port,
        txtValue(txt, "am", "AirPlay Receiver"), txtValue(txt, "vs", ""), txtValue(txt, "cn", "0,1"),
        txtValue(txt, "et", "0,4"), txtValue(txt, "sf", ""), SpeakerTransportKind::airPlay);
    if (!speaker.isLocalMac()) {
        registerResolvedSpeaker(speaker, std::nullopt);
        return;
    }
    // This machine announcing itself is never a network receiver.
    std::optional<Rebuild> rebuild;
    {
        std::lock_guard guard(lock_);
        bool removed = resolvedByID_.erase(speakerID) > 0;
        if (!removed)
            removed = cachedByID_.erase(speakerID) > 0;
        if (removed)
            rebuild = rebuildCombinedSpeakersLocked();
    }
    if (rebuild)
        publishSpeakersLater(std::move(*rebuild));
}

// MARK: - Rescan

void AirPlayDiscoveryService::forceRefreshDiscovery()
{
    // Posted because callers may be on any thread. The flag is lowered at the end of
    // probeCachedSpeakers().
    mainQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->isRefreshing_.set(true);
    });
    log("Relance rapide du scan mDNS + réveil actif des enceintes en veille profonde…");
    // Copied so that the probes, which can take seconds, run without the lock.
    std::vector<AirPlaySpeaker> snapshot;
    {
        std::lock_guard guard(lock_);
        for (const auto& [_, speaker] : cachedByID_)
            snapshot.push_back(speaker);
    }
    startDiscovery();
    coreAudioMonitor_->refreshNow();
    resolveQueue_->async([weak = weak_from_this(), snapshot = std::move(snapshot)] {
        if (auto self = weak.lock())
            self->probeCachedSpeakers(snapshot);
    });
}

// Tries each cached receiver in turn: first its last known address, then, if that is silent, a
// fresh resolution by service name, which also finds one whose address has changed. At the default
// timings a dead receiver costs up to 500 + 3000 = 3500 ms.
void AirPlayDiscoveryService::probeCachedSpeakers(const std::vector<AirPlaySpeaker>& snapshot)
{
    for (const auto& cached : snapshot) {
        // Local outputs are reported by the device monitor and have no network address to probe.
        if (cached.transportKind != SpeakerTransportKind::airPlay || cached.coreAudioDeviceUID || cached.isLocalMac())
            continue;
        if (isReachable(cached, timing_.rescanProbeTimeout)) {
            // An answer at the old address is enough: the cached record is registered as it
            // stands, with no DNS-SD lookup.
            registerResolvedSpeaker(cached, "sonde directe " + cached.ipv4Address);
            continue;
        }
        // A resolution of this id already under way will register it; do not run a second one.
        if (!resolutions_->claim(cached.id()))
            continue;
        // The cached values are put back under their TXT keys, so resolveService() treats them
        // like a browse result's record and they take precedence over the new one.
        const TXTDictionary cachedTXT { { "am", cached.model }, { "vs", cached.serverVersion }, { "cn", cached.codecs },
            { "et", cached.encryptionTypes }, { "sf", cached.statusFlags } };
        resolveService(
            cached.id(), cached.raopServiceName(), cached.displayName(), kRAOPServiceType, kBonjourDomain, cachedTXT);
        // The claim is given back whether or not the receiver was found, so that later browse
        // results can have this id resolved again.
        resolutions_->release(cached.id());
    }
    // The hold starts once the last receiver has been dealt with, so even a rescan with nothing to
    // probe shows isRefreshing for about 900 ms by default.
    mainQueue().asyncAfter(timing_.refreshingHold, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->isRefreshing_.set(false);
    });
}

} // namespace tandrel
