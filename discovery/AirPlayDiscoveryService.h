#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/CallbackSlot.h"
#include "core/Published.h"
#include "core/StreamTopologyState.h"
#include "platform/defaults/DefaultsValue.h"
#include "platform/dnssd/DNSServiceTypes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

class AudioHardware;
class ConcurrentQueue;
class CoreAudioOutputDeviceMonitor;
class DNSServiceDiscovery;
class ResolutionScheduler;
class SerialQueue;
class ServiceBrowser;
class UserDefaults;

// Whether a receiver accepts a TCP connection on `port` within `timeout`. Blocking; any thread.
using ReachabilityProbe
    = std::function<bool(const std::string& ipv4Address, std::uint16_t port, std::chrono::milliseconds timeout)>;

// The one source of speakers: AirPlay receivers found by Bonjour browsing and resolved through
// DNS-SD, merged with the machine's own outputs from its output-device monitor into one sorted,
// published list. Keeps a persisted cache of every speaker seen and the user's left and right
// choice (persisted), fills an empty side from speaker names, and announces new speakers.
//
// Threads:
// - main thread only: the published values, the id setters, assignSpeaker, swapLeftRight, the
//   speaker getters, onSpeakerDiscovered (called there), create() and destruction;
//   setOnSpeakerDiscovered: any thread, takes the slot's lock;
// - any thread: startDiscovery, stopDiscovery, forceRefreshDiscovery (they take `controlLock_`);
// - the browser queue "com.quillmarsh.Tandrel.mDNS" runs the browser's handlers; the concurrent
//   queue "com.quillmarsh.Tandrel.DNSResolve" runs resolutions (bounded), vanish checks and
//   rescan probes; the monitor's own queue delivers device reports.
// `lock_` guards the three speaker maps, the newest browsed ids and the rebuild sequence; it is
// held only for map work and one sort, never across a DNS-SD wait, a probe, a defaults write, a
// log line or a post to the main thread. `cacheWriteLock_` orders cache writes and is never
// taken with `lock_` held.
class AirPlayDiscoveryService : public std::enable_shared_from_this<AirPlayDiscoveryService> {
public:
    static constexpr const char* leftSpeakerDefaultsKey = "Tandrel.LeftSpeakerID";
    static constexpr const char* rightSpeakerDefaultsKey = "Tandrel.RightSpeakerID";
    static constexpr const char* cachedSpeakersDefaultsKey = "Tandrel.CachedSpeakers";
    static constexpr const char* kRAOPServiceType = "_raop._tcp";
    static constexpr const char* kBonjourDomain = "local.";

    // Bounds of the blocking work; tests shorten or lengthen them.
    struct Timing {
        std::chrono::milliseconds serviceRecordWait { 1500 };
        std::chrono::milliseconds addressWait { 1500 };
        std::chrono::milliseconds addressPollSlice { 250 };
        std::chrono::milliseconds vanishProbeTimeout { 350 };
        std::chrono::milliseconds rescanProbeTimeout { 500 };
        std::chrono::milliseconds refreshingHold { 900 }; // isRefreshing stays true this long after a rescan
    };

    struct Environment {
        std::shared_ptr<DNSServiceDiscovery> dnssd;
        std::shared_ptr<AudioHardware> hardware; // for the output-device monitor
        std::shared_ptr<UserDefaults> defaults;
        ReachabilityProbe probe; // none: RAOPSession::probeSpeakerReachable
        Timing timing {};
        std::size_t maxConcurrentResolutions = 4;
    };

    // Restores the assignment and the cache; starts nothing. Main thread.
    static std::shared_ptr<AirPlayDiscoveryService> create(Environment environment);
    ~AirPlayDiscoveryService();
    AirPlayDiscoveryService(const AirPlayDiscoveryService&) = delete;
    AirPlayDiscoveryService& operator=(const AirPlayDiscoveryService&) = delete;

    const Published<std::vector<AirPlaySpeaker>>& speakers() const { return speakers_; }
    const Published<std::optional<std::string>>& leftSpeakerID() const { return leftSpeakerID_; }
    const Published<std::optional<std::string>>& rightSpeakerID() const { return rightSpeakerID_; }
    const Published<bool>& isBrowsing() const { return isBrowsing_; }
    const Published<bool>& isRefreshing() const { return isRefreshing_; }

    // Every write is persisted at once, also an unchanged value.
    void setLeftSpeakerID(std::optional<std::string> id);
    void setRightSpeakerID(std::optional<std::string> id);

    using SpeakerHandler = std::function<void(const AirPlaySpeaker&)>;
    // Called on the main thread with each newly found speaker. Any thread, takes the slot's lock.
    void setOnSpeakerDiscovered(SpeakerHandler handler) { onSpeakerDiscovered_.set(std::move(handler)); }

    void startDiscovery();
    void stopDiscovery();
    // Quick rescan: restarts browsing and the monitor, then probes every cached receiver.
    void forceRefreshDiscovery();

    // The listed speaker on a side; none when the side is empty or its speaker is not listed.
    std::optional<AirPlaySpeaker> leftSpeaker() const;
    std::optional<AirPlaySpeaker> rightSpeaker() const;
    // The listed speaker with this id, else the cached one.
    std::optional<AirPlaySpeaker> cachedSpeaker(const std::optional<std::string>& id) const;
    // Puts a speaker (or none) on one side; a speaker that sits on the other side swaps over.
    void assignSpeaker(std::optional<std::string> id, StereoChannelSide side);
    void swapLeftRight();

    struct SpeakerIdentity {
        std::string id;
        std::string displayName;
    };
    // Split at the first "@": the hardware address before it, the name after it.
    static SpeakerIdentity speakerIdentity(std::string_view serviceName);
    // Length-prefixed "key=value" entries; a truncated or zero-length entry ends the record.
    static TXTDictionary parseTXTRecordBytes(std::span<const std::uint8_t> bytes);
    // Flagship first, then AirPlay, Bluetooth, wired, built-in, other Macs; names within a rank.
    static std::vector<AirPlaySpeaker> sortedSpeakers(std::vector<AirPlaySpeaker> speakers);

private:
    struct ResolvedEndpoint {
        std::string hostname;
        std::uint16_t port = 0;
        TXTDictionary txt;
        std::string ipv4;
    };
    // A rebuilt list and its place in the order of rebuilds.
    struct Rebuild {
        std::uint64_t sequence = 0;
        std::vector<AirPlaySpeaker> speakers;
    };

    explicit AirPlayDiscoveryService(Environment environment);
    static void log(const std::string& message, bool isError = false);
    // Restores the ids and the cache; a value of the wrong kind or shape, and each record that
    // does not decode, is kept aside with one line, never dropped.
    void loadPersistedState();
    std::optional<std::string> storedSpeakerID(const char* key);
    void keepAside(std::string_view key, DefaultsValue value, const std::string& reason);
    // The first entry of the published list with this id. Main thread.
    std::optional<AirPlaySpeaker> listedSpeaker(const std::optional<std::string>& id) const;

    void stopDiscoveryLocked();
    void handleBrowserState(const BrowserState& state);
    void handleBrowseResults(const std::vector<BrowseResult>& results);
    void resolveService(const std::string& speakerID, const std::string& serviceName, const std::string& displayName,
        const std::string& serviceType, const std::string& domain, const TXTDictionary& initialTXT);
    std::optional<ResolvedEndpoint> dnsResolveIPv4(
        const std::string& serviceName, const std::string& regType, const std::string& domain) const;
    bool isResolved(const std::string& id) const;
    void checkVanishedSpeakers(const std::set<std::string>& vanishedIDs);
    void probeCachedSpeakers(const std::vector<AirPlaySpeaker>& snapshot);
    bool isReachable(const AirPlaySpeaker& speaker, std::chrono::milliseconds timeout) const;

    void registerResolvedSpeaker(const AirPlaySpeaker& speaker, const std::optional<std::string>& sourceNote);
    void handleCoreAudioDevicesUpdated(const std::vector<AirPlaySpeaker>& devices);
    Rebuild rebuildCombinedSpeakersLocked();
    void writeCache(std::uint64_t sequence, const std::map<std::string, AirPlaySpeaker>& cache);
    // Main thread. Does nothing when a newer list is already published.
    void publishSpeakers(Rebuild rebuild);
    void publishSpeakersLater(Rebuild rebuild);
    void autoAssignDefaultStereoPairIfNeeded(const std::vector<AirPlaySpeaker>& list);
    void setIsBrowsingLater(bool value);

    const std::shared_ptr<DNSServiceDiscovery> dnssd_;
    const std::shared_ptr<UserDefaults> defaults_;
    const ReachabilityProbe probe_;
    const Timing timing_;

    // Main thread only.
    Published<std::vector<AirPlaySpeaker>> speakers_;
    Published<std::optional<std::string>> leftSpeakerID_;
    Published<std::optional<std::string>> rightSpeakerID_;
    Published<bool> isBrowsing_ { false };
    Published<bool> isRefreshing_ { false };
    CallbackSlot<void(const AirPlaySpeaker&)> onSpeakerDiscovered_;
    std::uint64_t publishedSequence_ = 0;

    const std::shared_ptr<CoreAudioOutputDeviceMonitor> coreAudioMonitor_;
    const std::shared_ptr<SerialQueue> browserQueue_;
    const std::shared_ptr<ConcurrentQueue> resolveQueue_;
    const std::shared_ptr<ResolutionScheduler> resolutions_;

    std::mutex controlLock_; // start, stop and rescan; guards raopBrowser_
    std::unique_ptr<ServiceBrowser> raopBrowser_;

    mutable std::mutex lock_;
    std::map<std::string, AirPlaySpeaker> resolvedByID_;
    std::map<std::string, AirPlaySpeaker> coreAudioByID_;
    std::map<std::string, AirPlaySpeaker> cachedByID_;
    std::set<std::string> browsedIDs_; // the ids in the newest browse results
    std::uint64_t rebuildSequence_ = 0;

    std::mutex cacheWriteLock_;
    std::uint64_t writtenCacheSequence_ = 0; // guarded by cacheWriteLock_
};

} // namespace tandrel
