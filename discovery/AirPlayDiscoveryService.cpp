#include "discovery/AirPlayDiscoveryService.h"

#include "core/DiagnosticLogger.h"
#include "core/TextCompare.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "discovery/ResolutionScheduler.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dnssd/DNSServiceDiscovery.h"
#include "raop/RAOPSession.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tandrel {

namespace {

void log(const std::string& message, bool isError = false)
{
    DiagnosticLogger::shared().log(LogCategory::discovery, message, isError);
}

std::string txtValue(const TXTDictionary& txt, const char* key, const char* fallback)
{
    auto found = txt.find(key);
    return found != txt.end() ? found->second : std::string(fallback);
}

AirPlaySpeaker withDisplayName(const AirPlaySpeaker& s, std::string displayName)
{
    return AirPlaySpeaker(s.id(), s.raopServiceName(), std::move(displayName), s.hostname, s.ipv4Address, s.port,
        s.model, s.serverVersion, s.codecs, s.encryptionTypes, s.statusFlags, s.transportKind, s.coreAudioDeviceUID);
}

bool isValidUTF8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t minimum = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The RTSP session's probe answers false for an address that does not parse, so a garbled
// cached address never turns into a connect to this machine.
bool defaultProbe(const std::string& ipv4Address, std::uint16_t port, std::chrono::milliseconds timeout)
{
    return RAOPSession::probeSpeakerReachable(ipv4Address, port, timeout);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::shared_ptr<AirPlayDiscoveryService> AirPlayDiscoveryService::create(Environment environment)
{
    auto service = std::shared_ptr<AirPlayDiscoveryService>(new AirPlayDiscoveryService(std::move(environment)));
    service->loadPersistedState();
    return service;
}

AirPlayDiscoveryService::AirPlayDiscoveryService(Environment environment)
    : dnssd_(std::move(environment.dnssd))
    , defaults_(std::move(environment.defaults))
    , probe_(environment.probe ? std::move(environment.probe) : ReachabilityProbe(&defaultProbe))
    , timing_(environment.timing)
    , coreAudioMonitor_(CoreAudioOutputDeviceMonitor::create(std::move(environment.hardware)))
    , browserQueue_(SerialQueue::create("com.quillmarsh.Tandrel.mDNS"))
    , resolveQueue_(ConcurrentQueue::create("com.quillmarsh.Tandrel.DNSResolve"))
    , resolutions_(ResolutionScheduler::create(resolveQueue_, environment.maxConcurrentResolutions))
{
    assert(dnssd_ && defaults_);
}

AirPlayDiscoveryService::~AirPlayDiscoveryService()
{
    std::lock_guard control(controlLock_);
    coreAudioMonitor_->stopMonitoring();
    raopBrowser_.reset();
}

void AirPlayDiscoveryService::loadPersistedState()
{
    setLeftSpeakerID(defaults_->stringForKey(leftSpeakerDefaultsKey));
    setRightSpeakerID(defaults_->stringForKey(rightSpeakerDefaultsKey));

    auto data = defaults_->dataForKey(cachedSpeakersDefaultsKey);
    if (!data)
        return;
    auto document = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!document.is_object())
        return;
    // The record decodes as a whole or not at all.
    std::map<std::string, AirPlaySpeaker> decoded;
    for (const auto& [key, record] : document.items()) {
        auto speaker = AirPlaySpeaker::fromJSON(record);
        if (!speaker)
            return;
        decoded.insert_or_assign(key, std::move(speaker).value());
    }
    std::lock_guard guard(lock_);
    for (auto& [key, speaker] : decoded) {
        if (speaker.transportKind == SpeakerTransportKind::localBuiltIn
            && !startsWith(speaker.displayName(), "This Mac")) {
            cachedByID_.insert_or_assign(key,
                withDisplayName(
                    speaker, CoreAudioOutputDeviceMonitor::localComputerSpeakerDisplayName(speaker.displayName())));
        } else if (speaker.transportKind == SpeakerTransportKind::airPlay && speaker.isLocalMac()) {
            continue;
        } else {
            cachedByID_.insert_or_assign(key, std::move(speaker));
        }
    }
}

// MARK: - Assignment (main thread)

void AirPlayDiscoveryService::setLeftSpeakerID(std::optional<std::string> id)
{
    if (id)
        defaults_->set(leftSpeakerDefaultsKey, *id);
    else
        defaults_->remove(leftSpeakerDefaultsKey);
    leftSpeakerID_.set(std::move(id));
}

void AirPlayDiscoveryService::setRightSpeakerID(std::optional<std::string> id)
{
    if (id)
        defaults_->set(rightSpeakerDefaultsKey, *id);
    else
        defaults_->remove(rightSpeakerDefaultsKey);
    rightSpeakerID_.set(std::move(id));
}

std::optional<AirPlaySpeaker> AirPlayDiscoveryService::leftSpeaker() const
{
    const auto& id = leftSpeakerID_.get();
    if (!id)
        return std::nullopt;
    for (const auto& speaker : speakers_.get()) {
        if (speaker.id() == *id)
            return speaker;
    }
    return std::nullopt;
}

std::optional<AirPlaySpeaker> AirPlayDiscoveryService::rightSpeaker() const
{
    const auto& id = rightSpeakerID_.get();
    if (!id)
        return std::nullopt;
    for (const auto& speaker : speakers_.get()) {
        if (speaker.id() == *id)
            return speaker;
    }
    return std::nullopt;
}

std::optional<AirPlaySpeaker> AirPlayDiscoveryService::cachedSpeaker(const std::optional<std::string>& id) const
{
    if (!id)
        return std::nullopt;
    for (const auto& speaker : speakers_.get()) {
        if (speaker.id() == *id)
            return speaker;
    }
    std::lock_guard guard(lock_);
    if (auto found = cachedByID_.find(*id); found != cachedByID_.end())
        return found->second;
    return std::nullopt;
}

void AirPlayDiscoveryService::assignSpeaker(std::optional<std::string> id, StereoChannelSide side)
{
    const bool left = side == StereoChannelSide::left;
    const auto thisSide = left ? leftSpeakerID_.get() : rightSpeakerID_.get();
    const auto otherSide = left ? rightSpeakerID_.get() : leftSpeakerID_.get();
    auto setThis = [&](std::optional<std::string> value) {
        left ? setLeftSpeakerID(std::move(value)) : setRightSpeakerID(std::move(value));
    };
    auto setOther = [&](std::optional<std::string> value) {
        left ? setRightSpeakerID(std::move(value)) : setLeftSpeakerID(std::move(value));
    };
    if (id && id == otherSide)
        setOther(thisSide == id ? std::nullopt : thisSide);
    setThis(std::move(id));
}

void AirPlayDiscoveryService::swapLeftRight()
{
    auto oldLeft = leftSpeakerID_.get();
    auto oldRight = rightSpeakerID_.get();
    setLeftSpeakerID(std::move(oldRight));
    setRightSpeakerID(std::move(oldLeft));
    log("Inversion de la paire stéréo Gauche ↔ Droite.");
}

void AirPlayDiscoveryService::autoAssignDefaultStereoPairIfNeeded(const std::vector<AirPlaySpeaker>& list)
{
    auto pick = [&](const char* word, const char* englishWord, const std::optional<std::string>& otherSide) {
        for (const auto& speaker : list) {
            // One speaker never fills both sides.
            if (otherSide && speaker.id() == *otherSide)
                continue;
            if (caseInsensitiveContains(speaker.displayName(), word)
                || caseInsensitiveContains(speaker.displayName(), englishWord))
                return std::optional<AirPlaySpeaker>(speaker);
        }
        return std::optional<AirPlaySpeaker>();
    };
    if (!leftSpeakerID_.get()) {
        if (auto speaker = pick("gauche", "left", rightSpeakerID_.get())) {
            setLeftSpeakerID(speaker->id());
            log("Canal GAUCHE assigné automatiquement à « " + speaker->displayName() + " » (" + speaker->ipv4Address
                + ")");
        }
    }
    if (!rightSpeakerID_.get()) {
        if (auto speaker = pick("droite", "right", leftSpeakerID_.get())) {
            setRightSpeakerID(speaker->id());
            log("Canal DROIT assigné automatiquement à « " + speaker->displayName() + " » (" + speaker->ipv4Address
                + ")");
        }
    }
}

// MARK: - List, cache and registration

std::vector<AirPlaySpeaker> AirPlayDiscoveryService::sortedSpeakers(std::vector<AirPlaySpeaker> speakers)
{
    auto priority = [](const AirPlaySpeaker& speaker) {
        if (speaker.isFlagshipEdgeSpeaker())
            return 0;
        switch (speaker.transportKind) {
        case SpeakerTransportKind::airPlay:
            return AirPlaySpeaker::looksLikeMacHardwareModel(speaker.model) && !speaker.isLocalMac() ? 5 : 1;
        case SpeakerTransportKind::bluetooth:
            return 2;
        case SpeakerTransportKind::wired:
            return 3;
        case SpeakerTransportKind::localBuiltIn:
            return 4;
        }
        return 1;
    };
    std::vector<std::pair<int, AirPlaySpeaker>> ranked;
    ranked.reserve(speakers.size());
    for (auto& speaker : speakers)
        ranked.emplace_back(priority(speaker), std::move(speaker));
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return localizedCaseInsensitiveCompare(a.second.displayName(), b.second.displayName()) < 0;
    });
    std::vector<AirPlaySpeaker> sorted;
    sorted.reserve(ranked.size());
    for (auto& [_, speaker] : ranked)
        sorted.push_back(std::move(speaker));
    return sorted;
}

AirPlayDiscoveryService::Rebuild AirPlayDiscoveryService::rebuildCombinedSpeakersLocked()
{
    auto combined = resolvedByID_;
    for (const auto& [id, device] : coreAudioByID_)
        combined.insert_or_assign(id, device);
    std::vector<AirPlaySpeaker> list;
    list.reserve(combined.size());
    for (auto& [_, speaker] : combined)
        list.push_back(std::move(speaker));
    return Rebuild { ++rebuildSequence_, sortedSpeakers(std::move(list)) };
}

void AirPlayDiscoveryService::writeCache(std::uint64_t sequence, const std::map<std::string, AirPlaySpeaker>& cache)
{
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [id, speaker] : cache)
        document[id] = speaker.toJSON();
    std::string text;
    try {
        // Ids come from the network: a byte that is not UTF-8 is written as U+FFFD rather than
        // blocking every later cache write.
        text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    std::lock_guard guard(cacheWriteLock_);
    // Two writers race outside `lock_`: the copy of the later rebuild wins.
    if (sequence <= writtenCacheSequence_)
        return;
    writtenCacheSequence_ = sequence;
    defaults_->set(cachedSpeakersDefaultsKey, DefaultsData(text.begin(), text.end()));
}

bool AirPlayDiscoveryService::publishSpeakers(Rebuild rebuild)
{
    // Rebuilds from different threads reach the main thread in any order; never go back to an
    // older list.
    if (rebuild.sequence <= publishedSequence_)
        return false;
    publishedSequence_ = rebuild.sequence;
    speakers_.set(std::move(rebuild.speakers));
    return true;
}

void AirPlayDiscoveryService::publishSpeakersLater(Rebuild rebuild)
{
    mainQueue().async([weak = weak_from_this(), rebuild = std::move(rebuild)]() mutable {
        if (auto self = weak.lock())
            self->publishSpeakers(std::move(rebuild));
    });
}

void AirPlayDiscoveryService::registerResolvedSpeaker(
    const AirPlaySpeaker& speaker, const std::optional<std::string>& sourceNote)
{
    Rebuild rebuild;
    std::map<std::string, AirPlaySpeaker> cache;
    bool isNew = false;
    {
        std::lock_guard guard(lock_);
        isNew = !resolvedByID_.contains(speaker.id());
        resolvedByID_.insert_or_assign(speaker.id(), speaker);
        cachedByID_.insert_or_assign(speaker.id(), speaker);
        cache = cachedByID_;
        rebuild = rebuildCombinedSpeakersLocked();
    }
    writeCache(rebuild.sequence, cache);
    if (isNew) {
        log("Découvert: « " + speaker.displayName() + " » [" + speaker.model + "] → " + speaker.ipv4Address + ":"
            + std::to_string(speaker.port) + (sourceNote ? " [" + *sourceNote + "]" : std::string()));
    }
    mainQueue().async([weak = weak_from_this(), rebuild = std::move(rebuild), speaker, isNew]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->publishSpeakers(std::move(rebuild));
        self->autoAssignDefaultStereoPairIfNeeded(self->speakers_.get());
        if (isNew && self->onSpeakerDiscovered)
            self->onSpeakerDiscovered(speaker);
    });
}

void AirPlayDiscoveryService::handleCoreAudioDevicesUpdated(const std::vector<AirPlaySpeaker>& devices)
{
    Rebuild rebuild;
    std::map<std::string, AirPlaySpeaker> cache;
    std::vector<AirPlaySpeaker> newDevices;
    {
        std::lock_guard guard(lock_);
        std::map<std::string, AirPlaySpeaker> updated;
        for (const auto& device : devices) {
            updated.insert_or_assign(device.id(), device);
            cachedByID_.insert_or_assign(device.id(), device);
            if (!coreAudioByID_.contains(device.id()))
                newDevices.push_back(device);
        }
        coreAudioByID_ = std::move(updated);
        cache = cachedByID_;
        rebuild = rebuildCombinedSpeakersLocked();
    }
    writeCache(rebuild.sequence, cache);
    for (const auto& device : newDevices) {
        log("Sortie CoreAudio détectée: « " + device.displayName() + " » [" + device.transportShortLabel()
            + "] (uid=" + device.coreAudioDeviceUID.value_or(device.id()) + ")");
    }
    std::optional<std::string> builtInID;
    for (const auto& device : devices) {
        if (device.transportKind == SpeakerTransportKind::localBuiltIn) {
            builtInID = device.id();
            break;
        }
    }
    mainQueue().async([weak = weak_from_this(), rebuild = std::move(rebuild), newDevices = std::move(newDevices),
                          builtInID]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        if (builtInID) {
            // An older identity of this machine ("LOCAL_MAC") moves to the current built-in device.
            auto migrate = [&](const std::optional<std::string>& sideID) {
                if (!sideID || *sideID == *builtInID)
                    return false;
                auto known = self->cachedSpeaker(sideID);
                return known && known->isLocalMac() && !known->coreAudioDeviceUID;
            };
            if (migrate(self->leftSpeakerID_.get()))
                self->setLeftSpeakerID(*builtInID);
            if (migrate(self->rightSpeakerID_.get()))
                self->setRightSpeakerID(*builtInID);
        }
        self->publishSpeakers(std::move(rebuild));
        self->autoAssignDefaultStereoPairIfNeeded(self->speakers_.get());
        if (self->onSpeakerDiscovered) {
            for (const auto& device : newDevices)
                self->onSpeakerDiscovered(device);
        }
    });
}

// MARK: - Browsing

void AirPlayDiscoveryService::startDiscovery()
{
    std::lock_guard control(controlLock_);
    stopDiscoveryLocked();
    log("Démarrage de la découverte hybride (mDNS AirPlay + CoreAudio Bluetooth/Filaire)…");

    // The monitor reads its callback on its own queue; replace it there, ahead of the refresh
    // that startMonitoring() queues.
    coreAudioMonitor_->discoveryQueue()->async([weak = weak_from_this(), monitor = coreAudioMonitor_] {
        monitor->onDevicesChanged = [weak](std::vector<AirPlaySpeaker> devices) {
            if (auto self = weak.lock())
                self->handleCoreAudioDevicesUpdated(devices);
        };
    });
    coreAudioMonitor_->startMonitoring();

    auto browser = dnssd_->makeBrowser(raopServiceType, bonjourDomain);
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

void AirPlayDiscoveryService::stopDiscoveryLocked()
{
    coreAudioMonitor_->stopMonitoring();
    if (raopBrowser_)
        raopBrowser_->cancel();
    raopBrowser_.reset();
    setIsBrowsingLater(false);
}

void AirPlayDiscoveryService::setIsBrowsingLater(bool value)
{
    mainQueue().async([weak = weak_from_this(), value] {
        if (auto self = weak.lock())
            self->isBrowsing_.set(value);
    });
}

void AirPlayDiscoveryService::handleBrowserState(const BrowserState& state)
{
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
    const auto at = serviceName.find('@');
    if (at == std::string_view::npos)
        return { std::string(serviceName), std::string(serviceName) };
    return { std::string(serviceName.substr(0, at)), std::string(serviceName.substr(at + 1)) };
}

void AirPlayDiscoveryService::handleBrowseResults(const std::vector<BrowseResult>& results)
{
    std::set<std::string> seen;
    for (const auto& result : results) {
        const auto& endpoint = result.endpoint;
        if (endpoint.interface && endpoint.interface->type == InterfaceType::loopback)
            continue;
        auto identity = speakerIdentity(endpoint.name);
        seen.insert(identity.id);
        bool resolved = false;
        {
            std::lock_guard guard(lock_);
            resolved = resolvedByID_.contains(identity.id);
        }
        if (resolved)
            continue;
        // At most one resolution per id waits or runs; a later update finds it unresolved again
        // if this one yields nothing.
        resolutions_->submit(identity.id,
            [weak = weak_from_this(), identity, endpoint, txt = result.txtRecord.value_or(TXTDictionary {})] {
                if (auto self = weak.lock())
                    self->resolveService(
                        identity.id, endpoint.name, identity.displayName, endpoint.type, endpoint.domain, txt);
            });
    }
    std::set<std::string> vanished;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, _] : resolvedByID_) {
            if (!seen.contains(id))
                vanished.insert(id);
        }
    }
    if (vanished.empty())
        return;
    resolveQueue_->async([weak = weak_from_this(), vanished = std::move(vanished)] {
        if (auto self = weak.lock())
            self->checkVanishedSpeakers(vanished);
    });
}

bool AirPlayDiscoveryService::isReachable(const AirPlaySpeaker& speaker, std::chrono::milliseconds timeout) const
{
    return probe_(speaker.ipv4Address, speaker.port, timeout);
}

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
        if (!speaker)
            continue;
        if (!isReachable(*speaker, timing_.vanishProbeTimeout))
            unreachable.push_back(id);
    }
    if (unreachable.empty())
        return;
    std::vector<AirPlaySpeaker> removed;
    Rebuild rebuild;
    {
        std::lock_guard guard(lock_);
        for (const auto& id : unreachable) {
            if (auto found = resolvedByID_.find(id); found != resolvedByID_.end()) {
                removed.push_back(found->second);
                resolvedByID_.erase(found);
            }
        }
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
        const std::size_t length = bytes[offset];
        if (length == 0)
            break;
        const std::size_t end = offset + 1 + length;
        if (end > bytes.size())
            break;
        const std::string_view entry(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
        const auto equals = entry.find('=');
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
        std::optional<std::string> hostname;
        std::uint16_t port = 7000;
        TXTDictionary txt;
        std::optional<std::string> ipv4;
    } box;

    {
        auto operation = dnssd_->resolve(serviceName, regType, domain,
            [&box](DNSServiceErrorCode error, const char* hostTarget, std::uint16_t portNetworkOrder,
                std::span<const std::uint8_t> txtRecord) {
                if (error != kDNSServiceNoError || !hostTarget)
                    return;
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
                  if (startsWith(text, "169.254."))
                      return; // link-local: not reachable from other networks, wait for a routable one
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
    auto endpoint = dnsResolveIPv4(serviceName, serviceType, domain);
    if (!endpoint || endpoint->ipv4 == "127.0.0.1")
        return;
    // What came with the browse result (or the cache) wins over the resolution's record.
    TXTDictionary txt = initialTXT;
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
    mainQueue().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->isRefreshing_.set(true);
    });
    log("Relance rapide du scan mDNS + réveil actif des enceintes en veille profonde…");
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

void AirPlayDiscoveryService::probeCachedSpeakers(const std::vector<AirPlaySpeaker>& snapshot)
{
    for (const auto& cached : snapshot) {
        if (cached.transportKind != SpeakerTransportKind::airPlay || cached.coreAudioDeviceUID || cached.isLocalMac())
            continue;
        if (isReachable(cached, timing_.rescanProbeTimeout)) {
            registerResolvedSpeaker(cached, "sonde directe " + cached.ipv4Address);
            continue;
        }
        // A resolution of this id already under way will register it; do not run a second one.
        if (!resolutions_->claim(cached.id()))
            continue;
        const TXTDictionary cachedTXT { { "am", cached.model }, { "vs", cached.serverVersion }, { "cn", cached.codecs },
            { "et", cached.encryptionTypes }, { "sf", cached.statusFlags } };
        resolveService(
            cached.id(), cached.raopServiceName(), cached.displayName(), raopServiceType, bonjourDomain, cachedTXT);
        resolutions_->release(cached.id());
    }
    mainQueue().asyncAfter(timing_.refreshingHold, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->isRefreshing_.set(false);
    });
}

} // namespace tandrel
