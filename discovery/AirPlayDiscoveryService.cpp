/*
 * Merges speakers resolved on the network with the CoreAudio outputs into one sorted list, keeps a
 * stored cache of them and holds which speaker plays left and right. Finds arrive through
 * registerResolvedSpeaker or handleCoreAudioDevicesUpdated, which change the maps under lock_,
 * take a numbered rebuild, write the cache outside that lock and queue the rest on the main
 * thread. The number lets a late cache write or publication be dropped once a newer one is done.
 * On the main thread the list is published first, then empty sides are assigned from it, then new
 * speakers are announced.
 */
#include "discovery/AirPlayDiscoveryService.h"

#include "core/DiagnosticLogger.h"
#include "core/TextCompare.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "discovery/ResolutionScheduler.h"
#include "platform/defaults/DefaultsJsonCodec.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dnssd/ServiceBrowser.h"
#include "raop/RAOPSession.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>

// The list, the cache and the assignment; browsing and resolution are in
// AirPlayDiscoveryServiceBonjour.cpp.

namespace tandrel {

namespace {

AirPlaySpeaker withDisplayName(const AirPlaySpeaker& s, std::string displayName)
{
    return AirPlaySpeaker(s.id(), s.raopServiceName(), std::move(displayName), s.hostname, s.ipv4Address, s.port,
        s.model, s.serverVersion, s.codecs, s.encryptionTypes, s.statusFlags, s.transportKind, s.coreAudioDeviceUID);
}

// The RTSP session's probe answers false for an address that does not parse, so a garbled
// cached address never turns into a connect to this machine.
bool defaultProbe(const std::string& ipv4Address, std::uint16_t port, std::chrono::milliseconds timeout)
{
    return RAOPSession::probeSpeakerReachable(ipv4Address, port, timeout);
}

} // namespace

void AirPlayDiscoveryService::log(const std::string& message, bool isError)
{
    DiagnosticLogger::shared().log(LogCategory::discovery, message, isError);
}

// The publishing methods use weak_from_this, which yields a usable pointer just for an object
// owned by a shared_ptr, so the service is created through here. The stored state is loaded before
// the caller gets the service.
std::shared_ptr<AirPlayDiscoveryService> AirPlayDiscoveryService::create(Environment environment)
{
    auto service = std::shared_ptr<AirPlayDiscoveryService>(new AirPlayDiscoveryService(std::move(environment)));
    service->loadPersistedState();
    return service;
}

// An empty probe in the environment falls back to defaultProbe. The scheduler is built from
// resolveQueue_, so that member has to be declared before resolutions_: members initialise in
// declaration order, not in the order written here.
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
    // Tests the members, because the environment's own pointers have been moved from by now.
    assert(dnssd_ && defaults_);
}

// Blocks still waiting on the main queue hold weak pointers; once destruction has begun their
// lock() gives null and they return without touching the service.
AirPlayDiscoveryService::~AirPlayDiscoveryService()
{
    std::lock_guard control(controlLock_);
    coreAudioMonitor_->stopMonitoring();
    raopBrowser_.reset();
}

// A value that cannot be what its key holds is kept aside (UserDefaults::keepAside) with one
// line, so that the user's speakers are never lost without a trace.
void AirPlayDiscoveryService::keepAside(std::string_view key, DefaultsValue value, const std::string& reason)
{
    defaults_->keepAside(key, std::move(value));
    log("Réglage illisible sous « " + std::string(key) + " » (" + reason + ") : copie gardée sous « "
            + UserDefaults::asideKeyName(key) + " »",
        true);
}

// None for a missing key as well as for a value of the wrong type. The latter is kept aside first,
// because the caller's setter is about to remove it from its key.
std::optional<std::string> AirPlayDiscoveryService::storedSpeakerID(const char* key)
{
    auto stored = defaults_->objectForKey(key);
    if (!stored)
        return std::nullopt;
    if (const auto* id = stored->as<std::string>())
        return *id;
    keepAside(key, std::move(*stored), "not a text");
    return std::nullopt; // the setter then removes the key
}

void AirPlayDiscoveryService::loadPersistedState()
{
    // The assignment is loaded before the cache, so the early returns below for a missing or
    // unreadable cache still leave both sides restored.
    setLeftSpeakerID(storedSpeakerID(leftSpeakerDefaultsKey));
    setRightSpeakerID(storedSpeakerID(rightSpeakerDefaultsKey));

    auto stored = defaults_->objectForKey(cachedSpeakersDefaultsKey);
    if (!stored)
        return;
    // This points into `stored`, so `stored` may be moved away on the failure paths below but not
    // before the data has been parsed.
    const auto* data = stored->as<DefaultsData>();
    if (!data)
        return keepAside(cachedSpeakersDefaultsKey, std::move(*stored), "not data");
    auto parsed = parseStoredJSON(*data);
    if (!parsed)
        return keepAside(cachedSpeakersDefaultsKey, std::move(*stored), parsed.error().message);
    const nlohmann::json document = std::move(parsed).value();
    if (!document.is_object())
        return keepAside(cachedSpeakersDefaultsKey, std::move(*stored), "not a JSON object");

    // Each record on its own: one that does not decode is kept aside, the others are kept.
    std::map<std::string, AirPlaySpeaker> decoded;
    // Collects the raw records that fail, under their own keys, so that a single copy set aside
    // after the loop holds them together.
    nlohmann::json unreadable = nlohmann::json::object();
    for (const auto& [key, record] : document.items()) {
        auto speaker = AirPlaySpeaker::fromJSON(record);
        if (!speaker) {
            log("Enceinte en cache illisible « " + key + " » (" + speaker.error().message + ") : mise de côté sous « "
                    + UserDefaults::asideKeyName(cachedSpeakersDefaultsKey) + " »",
                true);
            unreadable[key] = record;
            continue;
        }
        decoded.insert_or_assign(key, std::move(speaker).value());
    }
    if (!unreadable.empty()) {
        const std::string text = unreadable.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        defaults_->keepAside(cachedSpeakersDefaultsKey, DefaultsData(text.begin(), text.end()));
    }
    // Decoding and logging are done by now, so lock_ is held just while the map is filled.
    std::lock_guard guard(lock_);
    for (auto& [key, speaker] : decoded) {
        // A built-in output stored under a name that does not start with "This Mac" is renamed on
        // the way in; its key and id stay the same, so an assignment to it still matches.
        if (speaker.transportKind == SpeakerTransportKind::localBuiltIn
            && !speaker.displayName().starts_with("This Mac")) {
            cachedByID_.insert_or_assign(key,
                withDisplayName(
                    speaker, CoreAudioOutputDeviceMonitor::localComputerSpeakerDisplayName(speaker.displayName())));
        } else if (speaker.transportKind == SpeakerTransportKind::airPlay && speaker.isLocalMac()) {
            // An AirPlay record of this machine itself is left out of the cache in memory. The
            // stored copy keeps it until the next writeCache.
            continue;
        } else {
            cachedByID_.insert_or_assign(key, std::move(speaker));
        }
    }
}

// MARK: - Assignment (main thread)

void AirPlayDiscoveryService::setLeftSpeakerID(std::optional<std::string> id)
{
    // The id is stored before it is moved into the observable value; the other order would store a
    // moved-from text. Without an id the key is removed, so the next start finds this side
    // unassigned.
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

// Searches the published list and returns a copy. An assigned speaker that is not in the list at
// the moment gives none, although its id stays assigned.
std::optional<AirPlaySpeaker> AirPlayDiscoveryService::listedSpeaker(const std::optional<std::string>& id) const
{
    if (!id)
        return std::nullopt;
    for (const auto& speaker : speakers_.get()) {
        if (speaker.id() == *id)
            return speaker;
    }
    return std::nullopt;
}

std::optional<AirPlaySpeaker> AirPlayDiscoveryService::leftSpeaker() const
{
    return listedSpeaker(leftSpeakerID_.get());
}

std::optional<AirPlaySpeaker> AirPlayDiscoveryService::rightSpeaker() const
{
    return listedSpeaker(rightSpeakerID_.get());
}

// Falls back to the cache, so unlike leftSpeaker and rightSpeaker it can also describe a speaker
// that is not listed now. lock_ guards the map alone; the published list is read before it is
// taken.
std::optional<AirPlaySpeaker> AirPlayDiscoveryService::cachedSpeaker(const std::optional<std::string>& id) const
{
    if (!id)
        return std::nullopt;
    if (auto speaker = listedSpeaker(id))
        return speaker;
    std::lock_guard guard(lock_);
    if (auto found = cachedByID_.find(*id); found != cachedByID_.end())
        return found->second;
    return std::nullopt;
}

void AirPlayDiscoveryService::assignSpeaker(std::optional<std::string> id, StereoChannelSide side)
{
    const bool left = side == StereoChannelSide::left;
    // Both sides are read before either is changed, since the setters below overwrite them.
    const auto thisSide = left ? leftSpeakerID_.get() : rightSpeakerID_.get();
    const auto otherSide = left ? rightSpeakerID_.get() : leftSpeakerID_.get();
    auto setThis = [&](std::optional<std::string> value) {
        left ? setLeftSpeakerID(std::move(value)) : setRightSpeakerID(std::move(value));
    };
    auto setOther = [&](std::optional<std::string> value) {
        left ? setRightSpeakerID(std::move(value)) : setLeftSpeakerID(std::move(value));
    };
    // Keeps one speaker from filling both sides. With A left and B right, assigning B to the left
    // moves A to the right, which is a swap; with the left empty, the right is cleared instead. If
    // both sides already hold the id, the other one is cleared.
    if (id && id == otherSide)
        setOther(thisSide == id ? std::nullopt : thisSide);
    setThis(std::move(id));
}

void AirPlayDiscoveryService::swapLeftRight()
{
    // Both ids are copied first because the first setter replaces the left one. An empty side is
    // swapped like any other and leaves the opposite side empty.
    auto oldLeft = leftSpeakerID_.get();
    auto oldRight = rightSpeakerID_.get();
    setLeftSpeakerID(std::move(oldRight));
    setRightSpeakerID(std::move(oldLeft));
    log("Inversion de la paire stéréo Gauche ↔ Droite.");
}

void AirPlayDiscoveryService::autoAssignDefaultStereoPairIfNeeded(const std::vector<AirPlaySpeaker>& list)
{
    // Takes the first speaker in list order whose name contains either word, ignoring case, so the
    // ranking of sortedSpeakers decides between several matches: "Salon Gauche" and "Kitchen Left"
    // both qualify for the left.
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
    // A side counts as filled as soon as it has an id, even if that speaker is not listed now, so
    // a choice made earlier is not replaced while its speaker is away.
    if (!leftSpeakerID_.get()) {
        if (auto speaker = pick("gauche", "left", rightSpeakerID_.get())) {
            setLeftSpeakerID(speaker->id());
            log("Canal GAUCHE assigné automatiquement à « " + speaker->displayName() + " » (" + speaker->ipv4Address
                + ")");
        }
    }
    // The left id is read again here, so a speaker just given to the left is skipped even when its
    // name also contains "right".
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
    // A lower rank comes first: flagship speakers 0, AirPlay 1, Bluetooth 2, wired 3, the built-in
    // output 4. The flagship test precedes the switch and so wins over the transport.
    auto priority = [](const AirPlaySpeaker& speaker) {
        if (speaker.isFlagshipEdgeSpeaker())
            return 0;
        switch (speaker.transportKind) {
        case SpeakerTransportKind::airPlay:
            // An AirPlay receiver whose model looks like Mac hardware, but which is not this
            // machine, goes to the very end, behind the built-in output.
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
    // The rank is worked out once per speaker and carried along, so the comparisons below need not
    // repeat the model checks.
    std::vector<std::pair<int, AirPlaySpeaker>> ranked;
    ranked.reserve(speakers.size());
    for (auto& speaker : speakers)
        ranked.emplace_back(priority(speaker), std::move(speaker));
    // Speakers equal in both rank and name keep the order they came in.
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

// The caller must hold lock_: both maps are read here, and the number is raised under the same
// lock so that a higher number means a later state of the maps.
AirPlayDiscoveryService::Rebuild AirPlayDiscoveryService::rebuildCombinedSpeakersLocked()
{
    auto combined = resolvedByID_;
    // A CoreAudio device replaces a network speaker with the same id, so an id is listed once.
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
    // Starting from an object makes an empty cache write {} and not null.
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [id, speaker] : cache)
        document[id] = speaker.toJSON();
    // Ids come from the network: a byte that is not UTF-8 is written as U+FFFD, so that one odd
    // name never stops every later cache write.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard guard(cacheWriteLock_);
    // Two writers race outside `lock_`: the copy of the later rebuild wins.
    if (sequence <= writtenCacheSequence_)
        return;
    writtenCacheSequence_ = sequence;
    // Written while cacheWriteLock_ is still held; otherwise a slower writer that passed the test
    // earlier could land after a newer one. If 8 has been written, a late 7 is stopped above.
    defaults_->set(cachedSpeakersDefaultsKey, DefaultsData(text.begin(), text.end()));
}

void AirPlayDiscoveryService::publishSpeakers(Rebuild rebuild)
{
    // Rebuilds from different threads reach the main thread in any order; never go back to an
    // older list. What follows a publication (the automatic assignment) reads `speakers_`, the
    // newest list either way.
    if (rebuild.sequence <= publishedSequence_)
        return;
    // This number has no lock of its own: publishSpeakers has to run on the main thread, where the
    // queued blocks call it.
    publishedSequence_ = rebuild.sequence;
    speakers_.set(std::move(rebuild.speakers));
}

void AirPlayDiscoveryService::publishSpeakersLater(Rebuild rebuild)
{
    // The weak pointer keeps a waiting block from prolonging the service's life. The lambda is
    // mutable because the captured rebuild is moved out of it.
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
        // Must be asked before the insertion below. It looks at the speakers resolved since the
        // start and not at the cache, so a speaker known from an earlier run still counts as new
        // the first time it resolves.
        isNew = !resolvedByID_.contains(speaker.id());
        resolvedByID_.insert_or_assign(speaker.id(), speaker);
        cachedByID_.insert_or_assign(speaker.id(), speaker);
        // Copied under the same lock as the rebuild, so the copy and its number belong to one
        // state of the maps and the slower write can happen after the lock is released.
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
        // The order matters to the listeners: when onSpeakerDiscovered_ runs, the list is
        // published and empty sides have had their automatic assignment.
        self->publishSpeakers(std::move(rebuild));
        self->autoAssignDefaultStereoPairIfNeeded(self->speakers_.get());
        if (isNew)
            self->onSpeakerDiscovered_(speaker);
    });
}

// `devices` is taken as the complete set of outputs: a device missing from it leaves the combined
// list, but its cache entry stays and cachedSpeaker can still describe it.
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
            // Compares with the previous set, which is why coreAudioByID_ is replaced after the
            // loop.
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
    // The first built-in output in the given order becomes the target of the migration below;
    // without one, no side is migrated.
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
                // The lookup reaches the cache too, so an old identity that is no longer listed
                // can be recognised. An id known in neither place is left as it is, and so is one
                // that already has a device UID.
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
        // The announcements come last, after migration, publication and automatic assignment, so a
        // listener sees the finished state.
        for (const auto& device : newDevices)
            self->onSpeakerDiscovered_(device);
    });
}

} // namespace tandrel
