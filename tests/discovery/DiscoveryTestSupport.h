#pragma once

#include "core/DiagnosticLogger.h"
#include "core/HostIdentity.h"
#include "discovery/AirPlayDiscoveryService.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "tests/support/FakeHostIdentity.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

using namespace std::chrono_literals;

// The reachability probe as a script: "address:port" answers true when listed as reachable.
// Held, each call waits for the test's answer instead. Any thread; records every call.
class ScriptedProbe {
public:
    void setReachable(const std::string& address, std::uint16_t port, bool reachable)
    {
        std::lock_guard guard(lock_);
        reachable_[address + ":" + std::to_string(port)] = reachable;
    }
    bool probe(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout)
    {
        const auto key = address + ":" + std::to_string(port);
        std::unique_lock guard(lock_);
        calls_.push_back(key + "/" + std::to_string(timeout.count()) + "ms");
        if (held_) {
            auto answer = std::make_shared<std::optional<bool>>();
            heldCalls_[key].push_back(answer);
            changed_.notify_all();
            changed_.wait(guard, [&] { return answer->has_value(); });
            return **answer;
        }
        auto found = reachable_.find(key);
        return found != reachable_.end() && found->second;
    }
    // From now on every call waits for answerHeld().
    void hold()
    {
        std::lock_guard guard(lock_);
        held_ = true;
    }
    // Waits until a call to "address:port" waits for its answer.
    bool waitForHeldCall(const std::string& address, std::uint16_t port)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return !heldCalls_[address + ":" + std::to_string(port)].empty(); });
    }
    // Answers the oldest call waiting on "address:port".
    void answerHeld(const std::string& address, std::uint16_t port, bool reachable)
    {
        std::lock_guard guard(lock_);
        auto& waiting = heldCalls_[address + ":" + std::to_string(port)];
        if (waiting.empty())
            return;
        *waiting.front() = reachable;
        waiting.pop_front();
        changed_.notify_all();
    }
    std::vector<std::string> calls() const
    {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, bool> reachable_;
    std::vector<std::string> calls_;
    bool held_ = false;
    std::map<std::string, std::deque<std::shared_ptr<std::optional<bool>>>> heldCalls_;
};

// A service over a scripted network, the audio simulator, an in-memory store, a scripted probe
// and a machine identity the test sets; the main queue is a ManualMainLoop.
class DiscoveryFixture : public ::testing::Test {
protected:
    // This machine: 192.168.1.50, hardware address A1B2C3D4E5F6, host "studio".
    static constexpr const char* kOwnHardwareAddress = "A1B2C3D4E5F6";

    void TearDown() override
    {
        service_.reset();
        // Resolutions still under way hold the service until they end.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (dnssd_->liveOperationCount() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }

    static AirPlayDiscoveryService::Timing timing()
    {
        AirPlayDiscoveryService::Timing timing;
        // Answers come at once from the script; these bound only the cases where none comes.
        timing.serviceRecordWait = 1s;
        timing.addressWait = 1s;
        return timing;
    }

    AirPlayDiscoveryService& makeService(
        AirPlayDiscoveryService::Timing timing = DiscoveryFixture::timing(), std::size_t maxConcurrentResolutions = 4)
    {
        ReachabilityProbe scripted
            = [probe = probe_](const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout) {
                  return probe->probe(address, port, timeout);
              };
        service_ = AirPlayDiscoveryService::create({ dnssd_, hardware_, defaults_,
            useSessionProbe_ ? ReachabilityProbe() : scripted, timing, maxConcurrentResolutions });
        service_->setOnSpeakerDiscovered([this](const AirPlaySpeaker& speaker) { announced_.push_back(speaker.id()); });
        return *service_;
    }

    // Announces a receiver "<id>@<name>" on host "<host>" answering `addresses`.
    void publishReceiver(const std::string& serviceName, const std::string& host, std::vector<std::string> addresses,
        std::uint16_t port, std::vector<std::string> txt = {}, std::optional<TXTDictionary> browseTXT = std::nullopt,
        std::optional<NetworkInterface> interface = NetworkInterface { "eth0", 2, InterfaceType::other })
    {
        dnssd_->setHostAddresses(host, std::move(addresses));
        ScriptedDNSServiceDiscovery::Service service;
        service.endpoint = BonjourServiceEndpoint { serviceName, "_raop._tcp", "local.", std::move(interface) };
        service.browseTXT = std::move(browseTXT);
        service.hostTarget = host;
        service.port = port;
        service.txtRecord = ScriptedDNSServiceDiscovery::txtRecordBytes(txt);
        dnssd_->publish(std::move(service));
    }

    // Runs the main queue until `done` holds; `done` may read state of other threads, so the
    // loop wakes every few milliseconds rather than only when work is posted.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!loop_.runUntil(done, 5ms)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
        return true;
    }
    // Waits until a newly found receiver is listed and announced. Listed alone is not enough:
    // another thread's rebuild can publish it before its own registration has logged, assigned
    // and announced it.
    bool waitForDiscovered(const std::string& id)
    {
        return waitUntil([&] {
            return listed(id).has_value() && std::find(announced_.begin(), announced_.end(), id) != announced_.end();
        });
    }
    std::optional<AirPlaySpeaker> listed(const std::string& id) const
    {
        for (const auto& speaker : service_->speakers().get()) {
            if (speaker.id() == id)
                return speaker;
        }
        return std::nullopt;
    }
    std::vector<std::string> listedIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& speaker : service_->speakers().get())
            ids.push_back(speaker.id());
        return ids;
    }
    // Waits until every query started so far has ended, then runs what their resolutions posted.
    void settle()
    {
        waitUntil([&] { return dnssd_->liveOperationCount() == 0; });
        loop_.runUntil([] { return false; }, 50ms);
    }
    // Stores a cache as an earlier run would have left it.
    void seedCache(const std::vector<AirPlaySpeaker>& speakers)
    {
        nlohmann::json cache = nlohmann::json::object();
        for (const auto& speaker : speakers)
            cache[speaker.id()] = speaker.toJSON();
        const auto text = cache.dump();
        defaults_->set(AirPlayDiscoveryService::cachedSpeakersDefaultsKey, DefaultsData(text.begin(), text.end()));
    }
    std::string storedCache() const
    {
        auto data = defaults_->dataForKey(AirPlayDiscoveryService::cachedSpeakersDefaultsKey);
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    ManualMainLoop loop_;
    LogSinkReset logRestore_;
    std::shared_ptr<LogLines> logs_ = LogLines::install();
    std::shared_ptr<FakeHostIdentity> host_ = std::make_shared<FakeHostIdentity>(
        FakeHostIdentity::Facts { { "192.168.1.50" }, { kOwnHardwareAddress }, "studio", std::nullopt });
    HostIdentity::Override hostOverride_ { host_ };
    std::shared_ptr<SimulatedAudioHardware> hardware_ = SimulatedAudioHardware::create();
    std::shared_ptr<ScriptedDNSServiceDiscovery> dnssd_ = std::make_shared<ScriptedDNSServiceDiscovery>();
    std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<ScriptedProbe> probe_ = std::make_shared<ScriptedProbe>();
    bool useSessionProbe_ = false; // the service's own default probe instead of the script
    std::vector<std::string> announced_; // main thread
    std::shared_ptr<AirPlayDiscoveryService> service_;
};

} // namespace tandrel::testing
