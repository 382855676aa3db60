/*
 * Plays DNS-SD from memory, without a daemon, as the public setters direct. One State, guarded by
 * one mutex, is shared by the discovery object, its browse sources and its operations. Publishing
 * or withdrawing a service sends each running source its full matching result set at once. A
 * resolve or address look-up turns the state at that moment into a list of messages, which go to
 * the query's channel or are held back until released. The caller's processResult() then runs one
 * message, and with it at most one reply, on its own thread.
 */
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel {

namespace {

// The message queue of one query: each message is one count of the eventfd, so the
// descriptor is readable exactly while messages wait.
class MessageChannel {
public:
    // Semaphore mode makes each read take one count: after three pushes the descriptor stays
    // readable for three reads. Otherwise the first read would take all three and leave two
    // messages unannounced. Non-blocking mode lets processOne() return when nothing waits.
    MessageChannel()
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE))
    {
    }
    ~MessageChannel()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    int fd() const { return fd_; }

    void push(std::function<void()> message)
    {
        std::lock_guard guard(lock_);
        // Queued before the count is raised, so a reader that gets a count finds its message.
        messages_.push_back(std::move(message));
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
    }

    // Runs the next message, if one waits; its reply runs on the caller's thread, unlocked.
    void processOne()
    {
        std::uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
            return;
        std::function<void()> message;
        {
            std::lock_guard guard(lock_);
            if (messages_.empty())
                return;
            // Moved out and removed before it runs, so a reply that leads to another push() on
            // this channel does not meet a held lock.
            message = std::move(messages_.front());
            messages_.pop_front();
        }
        message();
    }

private:
    const int fd_;
    std::mutex lock_;
    std::deque<std::function<void()>> messages_;
};

std::vector<std::function<void()>> addressMessages(const AddressReply& reply, const std::vector<std::string>& texts)
{
    std::vector<std::function<void()>> messages;
    for (const auto& text : texts) {
        sockaddr_in v4 {};
        sockaddr_in6 v6 {};
        if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            // The lambda holds the address by value, and the pointer given to the reply is valid
            // for that call alone.
            messages.emplace_back([reply, v4] { reply(kDNSServiceNoError, reinterpret_cast<const sockaddr*>(&v4)); });
        } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
            v6.sin6_family = AF_INET6;
            messages.emplace_back([reply, v6] { reply(kDNSServiceNoError, reinterpret_cast<const sockaddr*>(&v6)); });
        }
    }
    return messages;
}

} // namespace

// Sources and operations hold it by shared_ptr, so they may outlive the discovery object.
struct ScriptedDNSServiceDiscovery::State : std::enable_shared_from_this<State> {
    class Source;
    class Operation;

    // Guards the fields below. It is not recursive, and sinks are called with it held, so a sink
    // must not call back into the discovery on the same thread.
    mutable std::mutex lock;
    std::vector<Service> services;
    std::map<std::string, std::vector<std::string>> hostAddresses;
    std::optional<BrowserState> browserFailure;
    // Raw pointers: a source has to remove itself before it is destroyed.
    std::vector<Source*> runningSources; // registered between start and stop
    // Counts starts that were made to fail as well.
    std::size_t startedBrowsers = 0;
    bool held = false;
    // Weak, so that held messages do not keep a finished query's channel open.
    std::vector<std::pair<std::weak_ptr<MessageChannel>, std::vector<std::function<void()>>>> heldMessages;
    std::optional<DNSServiceErrorCode> startFailure;
    std::map<std::string, std::size_t> resolveCounts;
    std::size_t addressLookUps = 0;
    std::size_t liveResolves = 0;
    std::size_t liveOperations = 0;
    // Only rises; destroying operations does not lower it.
    std::size_t peakLiveResolves = 0;

    // Caller holds lock.
    std::vector<BrowseResult> resultsLocked(const std::string& type, const std::string& domain) const
    {
        std::vector<BrowseResult> results;
        for (const auto& service : services) {
            if (service.endpoint.type == type && service.endpoint.domain == domain)
                results.push_back(BrowseResult { service.endpoint, service.browseTXT });
        }
        return results;
    }
    void reportChangeLocked();

    // Caller holds lock.
    void deliverLocked(const std::shared_ptr<MessageChannel>& channel, std::vector<std::function<void()>> messages)
    {
        // The batch is kept whole and in order, to be pushed by setRepliesHeld(false).
        if (held) {
            heldMessages.emplace_back(channel, std::move(messages));
            return;
        }
        for (auto& message : messages)
            channel->push(std::move(message));
    }
};

class ScriptedDNSServiceDiscovery::State::Source final : public BrowseSource {
public:
    Source(std::shared_ptr<State> state, std::string type, std::string domain)
        : state_(std::move(state))
        , type_(std::move(type))
        , domain_(std::move(domain))
    {
    }
    // Without this a destroyed source would leave a dangling pointer in runningSources.
    ~Source() override { stop(); }

    void start(std::shared_ptr<BrowseSink> sink) override
    {
        // Held for the whole start, so no publish can fall between registering the source and its
        // first report.
        std::lock_guard guard(state_->lock);
        sink_ = std::move(sink);
        ++state_->startedBrowsers;
        // A source that fails here is not registered and so gets no later reports.
        if (state_->browserFailure) {
            sink_->reportState(*state_->browserFailure);
            return;
        }
        state_->runningSources.push_back(this);
        sink_->reportState(BrowserState { BrowserStateKind::ready });
        // An empty set is not reported at the start, though later changes report one, as when the
        // last service is withdrawn.
        if (auto results = state_->resultsLocked(type_, domain_); !results.empty())
            sink_->reportResults(std::move(results));
    }

    void stop() override
    {
        // Reports are made under this lock, so once stop() returns none is running and none will
        // follow. Erasing a source that is not registered does nothing, which allows a second stop
        // or one after a failed start.
        std::lock_guard guard(state_->lock);
        std::erase(state_->runningSources, this);
    }

    // Caller holds the state's lock.
    void reportCurrentLocked() { sink_->reportResults(state_->resultsLocked(type_, domain_)); }
    void reportLocked(std::vector<BrowseResult> results) { sink_->reportResults(std::move(results)); }

private:
    const std::shared_ptr<State> state_;
    const std::string type_;
    const std::string domain_;
    std::shared_ptr<BrowseSink> sink_;
};

void ScriptedDNSServiceDiscovery::State::reportChangeLocked()
{
    // Sources of other types or domains are told too and receive their unchanged set.
    for (auto* source : runningSources)
        source->reportCurrentLocked();
}

class ScriptedDNSServiceDiscovery::State::Operation final : public DNSServiceOperation {
public:
    // Caller holds the state's lock.
    Operation(std::shared_ptr<State> state, bool isResolve)
        : state_(std::move(state))
        , isResolve_(isResolve)
    {
        ++state_->liveOperations;
        // The count rises before the comparison, so the peak includes this operation: with 2 live
        // and a peak of 2, both become 3.
        if (isResolve_)
            state_->peakLiveResolves = std::max(state_->peakLiveResolves, ++state_->liveResolves);
    }
    ~Operation() override
    {
        // Takes the lock itself, unlike the constructor, so an operation must not be destroyed by
        // a thread that holds it.
        std::lock_guard guard(state_->lock);
        --state_->liveOperations;
        if (isResolve_)
            --state_->liveResolves;
    }

    int socketDescriptor() const override { return channel_->fd(); }
    // Succeeds even when no message waits; scripted query errors travel through the reply instead.
    DNSServiceErrorCode processResult() override
    {
        channel_->processOne();
        return kDNSServiceNoError;
    }

    const std::shared_ptr<MessageChannel>& channel() const { return channel_; }

private:
    const std::shared_ptr<State> state_;
    const bool isResolve_;
    const std::shared_ptr<MessageChannel> channel_ = std::make_shared<MessageChannel>();
};

ScriptedDNSServiceDiscovery::ScriptedDNSServiceDiscovery()
    : state_(std::make_shared<State>())
{
}

ScriptedDNSServiceDiscovery::~ScriptedDNSServiceDiscovery() = default;

void ScriptedDNSServiceDiscovery::publish(Service service)
{
    std::lock_guard guard(state_->lock);
    auto& services = state_->services;
    // The same endpoint, interface included, is replaced in place; the same name on another
    // interface becomes a second entry.
    auto same = std::find_if(
        services.begin(), services.end(), [&](const Service& s) { return s.endpoint == service.endpoint; });
    if (same != services.end())
        *same = std::move(service);
    else
        services.push_back(std::move(service));
    state_->reportChangeLocked();
}

void ScriptedDNSServiceDiscovery::withdraw(const std::string& name)
{
    std::lock_guard guard(state_->lock);
    // Matches by name alone, so the service goes from every type, domain and interface. Browsers
    // get a report even if nothing matched.
    std::erase_if(state_->services, [&](const Service& s) { return s.endpoint.name == name; });
    state_->reportChangeLocked();
}

void ScriptedDNSServiceDiscovery::setHostAddresses(const std::string& hostName, std::vector<std::string> addresses)
{
    std::lock_guard guard(state_->lock);
    // Look-ups already started keep the addresses they were built with.
    state_->hostAddresses[hostName] = std::move(addresses);
}

void ScriptedDNSServiceDiscovery::failBrowsers(std::optional<BrowserState> failure)
{
    std::lock_guard guard(state_->lock);
    // Read when a browser starts; those already running are not affected.
    state_->browserFailure = std::move(failure);
}

void ScriptedDNSServiceDiscovery::reportToBrowsers(const std::vector<BrowseResult>& results)
{
    std::lock_guard guard(state_->lock);
    // Sends the given set as it is, without filtering by type or domain and without changing the
    // published services.
    for (auto* source : state_->runningSources)
        source->reportLocked(results);
}

std::size_t ScriptedDNSServiceDiscovery::runningBrowserCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->runningSources.size();
}

std::size_t ScriptedDNSServiceDiscovery::startedBrowserCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->startedBrowsers;
}

void ScriptedDNSServiceDiscovery::setRepliesHeld(bool held)
{
    std::lock_guard guard(state_->lock);
    state_->held = held;
    if (held)
        return;
    // Empties the list and pushes the batches in the order their queries started.
    for (auto& [weakChannel, messages] : std::exchange(state_->heldMessages, {})) {
        // Fails when the query has been destroyed; its messages are then dropped.
        if (auto channel = weakChannel.lock()) {
            for (auto& message : messages)
                channel->push(std::move(message));
        }
    }
}

void ScriptedDNSServiceDiscovery::setStartFailure(std::optional<DNSServiceErrorCode> code)
{
    std::lock_guard guard(state_->lock);
    state_->startFailure = code;
}

// Counts resolves that were started, including those for unknown names, but not those refused by a
// start failure.
std::size_t ScriptedDNSServiceDiscovery::resolveCount(const std::string& name) const
{
    std::lock_guard guard(state_->lock);
    auto found = state_->resolveCounts.find(name);
    return found == state_->resolveCounts.end() ? 0 : found->second;
}

std::size_t ScriptedDNSServiceDiscovery::addressLookUpCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->addressLookUps;
}

std::size_t ScriptedDNSServiceDiscovery::liveResolveCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->liveResolves;
}

std::size_t ScriptedDNSServiceDiscovery::peakLiveResolveCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->peakLiveResolves;
}

std::size_t ScriptedDNSServiceDiscovery::liveOperationCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->liveOperations;
}

std::unique_ptr<ServiceBrowser> ScriptedDNSServiceDiscovery::makeBrowser(
    const std::string& type, const std::string& domain)
{
    return std::make_unique<ServiceBrowser>(std::make_unique<State::Source>(state_, type, domain));
}

Result<std::unique_ptr<DNSServiceOperation>> ScriptedDNSServiceDiscovery::resolve(
    const std::string& name, const std::string& type, const std::string& domain, ResolveReply reply)
{
    std::lock_guard guard(state_->lock);
    if (state_->startFailure)
        return Error { "DNSService", *state_->startFailure, "scripted start failure" };
    ++state_->resolveCounts[name];
    auto operation = std::make_unique<State::Operation>(state_, true);

    std::vector<std::function<void()>> messages;
    messages.emplace_back([] {}); // the daemon's own bookkeeping, which calls no reply
    // A name that matches nothing adds no message, so the query stays open without an answer and
    // the caller runs into its own deadline.
    for (const auto& service : state_->services) {
        const auto& endpoint = service.endpoint;
        if (endpoint.name != name || endpoint.type != type || endpoint.domain != domain)
            continue;
        // The error comes ahead of the normal answer, so the caller sees a failed reply and then a
        // good one on the same query.
        if (service.replyErrorFirst != kDNSServiceNoError) {
            messages.emplace_back([reply, error = service.replyErrorFirst] { reply(error, nullptr, 0, {}); });
        }
        // Holds a copy of the service, so a later publish or withdraw does not alter this answer.
        // The host and TXT pointers lead into that copy and last for the call. The port is stored
        // in host order: 5000 is 0x1388 and goes out as bytes 13 88.
        messages.emplace_back([reply, service] {
            reply(kDNSServiceNoError, service.hostTarget.empty() ? nullptr : service.hostTarget.c_str(),
                htons(service.port), std::span<const std::uint8_t>(service.txtRecord));
        });
        break; // one answer per instance, whichever interface it was seen on
    }
    // Unless replies are held, the descriptor is already readable when the caller receives the
    // operation.
    state_->deliverLocked(operation->channel(), std::move(messages));
    return std::unique_ptr<DNSServiceOperation>(std::move(operation));
}

Result<std::unique_ptr<DNSServiceOperation>> ScriptedDNSServiceDiscovery::lookUpIPv4Addresses(
    const std::string& hostName, AddressReply reply)
{
    std::lock_guard guard(state_->lock);
    if (state_->startFailure)
        return Error { "DNSService", *state_->startFailure, "scripted start failure" };
    ++state_->addressLookUps;
    auto operation = std::make_unique<State::Operation>(state_, false);
    std::vector<std::function<void()>> messages;
    // As in resolve(), the first message calls no reply; for an unknown host it is the only one.
    messages.emplace_back([] {});
    if (auto found = state_->hostAddresses.find(hostName); found != state_->hostAddresses.end()) {
        for (auto& message : addressMessages(reply, found->second))
            messages.push_back(std::move(message));
    }
    state_->deliverLocked(operation->channel(), std::move(messages));
    return std::unique_ptr<DNSServiceOperation>(std::move(operation));
}

// Writes each entry as a length byte and its text: "a=1" becomes 03 61 3D 31, and an empty entry a
// single 0 byte.
std::vector<std::uint8_t> ScriptedDNSServiceDiscovery::txtRecordBytes(const std::vector<std::string>& entries)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& entry : entries) {
        // The length must fit in one byte, so an entry of 300 characters is cut to its first 255.
        // Unchecked, 300 would wrap to 44 and readers would lose their place.
        const auto length = std::min<std::size_t>(entry.size(), 255);
        bytes.push_back(static_cast<std::uint8_t>(length));
        bytes.insert(bytes.end(), entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return bytes;
}

} // namespace tandrel
