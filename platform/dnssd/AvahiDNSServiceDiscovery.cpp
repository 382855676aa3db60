/*
 * Browses for services and starts resolve and IPv4 queries through the dns_sd.h C API. A browse
 * owns a daemon connection and a thread that polls it together with an eventfd; replies change a
 * map, and the end of a burst sends a copy of the map to the sink. A resolve or address query has
 * no thread: its caller gets an operation and runs the callbacks by calling processResult(). The C
 * callbacks receive a raw pointer to the object that started the query, so that object must stay
 * at its address until its reference is deallocated.
 */
#include "platform/dnssd/AvahiDNSServiceDiscovery.h"

#include "platform/dispatch/ThreadName.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <arpa/inet.h>
#include <dns_sd.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tandrel {

namespace {

Error dnssdError(DNSServiceErrorCode code)
{
    return Error { "DNSService", code, AvahiDNSServiceDiscovery::errorDescription(code) };
}

// Gives no interface for index 0, which names none in particular, and for an index the system no
// longer knows, as when the interface went away after the reply.
std::optional<NetworkInterface> interfaceForIndex(std::uint32_t index)
{
    if (index == 0)
        return std::nullopt;
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(index, name))
        return std::nullopt;
    NetworkInterface interface {
        name, index, InterfaceType::other
    };
    // The socket carries no traffic; the ioctl just needs a descriptor. If either fails, the type
    // stays `other`.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        ifreq request {};
        // The request starts zeroed and at most size - 1 bytes are copied, so the name stays
        // terminated.
        std::memcpy(request.ifr_name, name, std::min(std::strlen(name), sizeof request.ifr_name - 1));
        if (::ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK) != 0)
            interface.type = InterfaceType::loopback;
        ::close(probe);
    }
    return interface;
}

// One browse: the daemon connection, a thread that waits on it, and the current result set.
class AvahiBrowseSource final : public BrowseSource {
public:
    AvahiBrowseSource(std::string type, std::string domain)
        : type_(std::move(type))
        , domain_(std::move(domain))
    {
    }
    // A std::thread destroyed while joinable ends the process, and the thread uses the members, so
    // it is joined first.
    ~AvahiBrowseSource() override { stop(); }

    void start(std::shared_ptr<BrowseSink> sink) override
    {
        sink_ = std::move(sink);
        const DNSServiceErrorType error = DNSServiceBrowse(&ref_, 0, kDNSServiceInterfaceIndexAny, type_.c_str(),
            domain_.c_str(), &AvahiBrowseSource::browseReply, this);
        // A missing reference counts as a failure even without an error code, and is then reported
        // as Unknown. No thread exists on this path.
        if (error != kDNSServiceErr_NoError || !ref_) {
            ref_ = nullptr;
            sink_->reportState(failedState(error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown));
            return;
        }
        wakeFD_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFD_ < 0) {
            DNSServiceRefDeallocate(ref_);
            ref_ = nullptr;
            sink_->reportState(BrowserState { BrowserStateKind::failed, std::strerror(errno), -1 });
            return;
        }
        // Reported before the thread exists, so the sink gets `ready` ahead of any result or later
        // failure.
        sink_->reportState(BrowserState { BrowserStateKind::ready });
        thread_ = std::thread([this] { run(); });
    }

    // Wakes and joins the thread before releasing what it uses: run() reads both the reference and
    // the eventfd. Each step checks its own resource, so a second call, or one after a failed
    // start, does nothing more. Must not run on the browse thread, which cannot join itself.
    void stop() override
    {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            // Nothing reads this count back, so the descriptor stays readable and the wake-up
            // holds even if the thread has not reached poll() yet.
            [[maybe_unused]] auto written = ::write(wakeFD_, &one, sizeof one);
            thread_.join();
        }
        if (ref_) {
            DNSServiceRefDeallocate(ref_);
            ref_ = nullptr;
        }
        if (wakeFD_ >= 0) {
            ::close(wakeFD_);
            wakeFD_ = -1;
        }
    }

private:
    using Key = std::tuple<std::string, std::string, std::string, std::uint32_t>;

    static BrowserState failedState(DNSServiceErrorCode code)
    {
        return BrowserState { BrowserStateKind::failed, AvahiDNSServiceDiscovery::errorDescription(code), code };
    }

    // Ends on a wake-up, on a poll or connection failure, or once handle() has set failed_. It
    // leaves the reference open for stop() to release.
    void run()
    {
        setCurrentThreadName("com.quillmarsh.Tandrel.mDNSBrowse");
        pollfd descriptors[2] = { { DNSServiceRefSockFD(ref_), POLLIN, 0 }, { wakeFD_, POLLIN, 0 } };
        while (!failed_) {
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                sink_->reportState(BrowserState { BrowserStateKind::failed, std::strerror(errno), -1 });
                return;
            }
            // Checked before the daemon's descriptor, so waiting replies do not delay stop().
            if (descriptors[1].revents != 0)
                return;
            // Only an empty revents is skipped; a hang-up or error goes on to
            // DNSServiceProcessResult just as data does.
            if (descriptors[0].revents == 0)
                continue;
            // Calls browseReply, and through it handle(), on this thread before it returns.
            const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
            if (error != kDNSServiceErr_NoError) {
                sink_->reportState(failedState(error));
                return;
            }
        }
    }

    // The C API takes a plain function pointer, so the object comes back through `context`, the
    // `this` that start() passed.
    static void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
        DNSServiceErrorType errorCode, const char* serviceName, const char* regtype, const char* replyDomain,
        void* context)
    {
        static_cast<AvahiBrowseSource*>(context)->handle(
            flags, interfaceIndex, errorCode, serviceName, regtype, replyDomain);
    }

    // On the browse thread.
    void handle(DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceErrorType errorCode,
        const char* serviceName, const char* regtype, const char* replyDomain)
    {
        // The reference is not released here because the library is still inside
        // DNSServiceProcessResult; the flag makes run() leave its loop after that call returns.
        if (errorCode != kDNSServiceErr_NoError) {
            failed_ = true;
            sink_->reportState(failedState(errorCode));
            return;
        }
        // Building a std::string from a null pointer is undefined.
        if (!serviceName || !regtype || !replyDomain)
            return;
        // The interface is part of the key: a service seen on interfaces 2 and 3 has two entries,
        // and its removal on 3 leaves the one on 2.
        Key key { serviceName, regtype, replyDomain, interfaceIndex };
        if ((flags & kDNSServiceFlagsAdd) != 0) {
            BrowseResult result { BonjourServiceEndpoint {
                                      serviceName, regtype, replyDomain, interfaceForIndex(interfaceIndex) },
                std::nullopt };
            // A repeated add replaces the entry, so it makes no duplicate and refreshes the
            // interface details.
            results_.insert_or_assign(std::move(key), std::move(result));
        } else {
            results_.erase(key);
        }
        // A burst of changes is reported once, complete, after its last reply.
        if ((flags & kDNSServiceFlagsMoreComing) == 0) {
            // The sink gets its own copy, in key order, and the map stays on this thread. Example:
            // add A and add B with MoreComing set, then remove A without it, give one report
            // holding just B. Removing the last entry reports an empty set.
            std::vector<BrowseResult> snapshot;
            snapshot.reserve(results_.size());
            for (const auto& [_, result] : results_)
                snapshot.push_back(result);
            sink_->reportResults(std::move(snapshot));
        }
    }

    const std::string type_;
    const std::string domain_;
    std::shared_ptr<BrowseSink> sink_;
    // Set before the thread starts and cleared after it is joined, so it needs no lock.
    DNSServiceRef ref_ = nullptr;
    // -1 means none, since 0 is a valid descriptor.
    int wakeFD_ = -1;
    std::thread thread_;
    // Browse thread only, once started.
    std::map<Key, BrowseResult> results_;
    // A plain bool is enough: handle() sets it and run() reads it on the same thread.
    bool failed_ = false;
};

// A query of the compatibility library; the reply lives as long as the query.
template <class Reply> class AvahiOperation final : public DNSServiceOperation {
public:
    explicit AvahiOperation(Reply reply)
        : reply_(std::move(reply))
    {
    }
    ~AvahiOperation() override
    {
        if (ref_)
            DNSServiceRefDeallocate(ref_);
    }
    // A copy would release the same reference twice, and the library's context pointer would still
    // name the first object.
    AvahiOperation(const AvahiOperation&) = delete;
    AvahiOperation& operator=(const AvahiOperation&) = delete;

    int socketDescriptor() const override { return DNSServiceRefSockFD(ref_); }
    // The reply runs inside this call. It is stored in this object, so it must not destroy the
    // operation.
    DNSServiceErrorCode processResult() override { return DNSServiceProcessResult(ref_); }

    DNSServiceRef ref_ = nullptr;
    Reply reply_;
};

// Passes the port on in network byte order. The TXT span views the library's buffer, so a reply
// must copy what it wants to keep.
void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode, const char*,
    const char* hostTarget, uint16_t port, uint16_t txtLength, const unsigned char* txtRecord, void* context)
{
    auto* operation = static_cast<AvahiOperation<ResolveReply>*>(context);
    std::span<const std::uint8_t> txt;
    if (txtRecord && txtLength > 0)
        txt = std::span<const std::uint8_t>(txtRecord, txtLength);
    operation->reply_(errorCode, hostTarget, port, txt);
}

void DNSSD_API addressRecordReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
    const char*, uint16_t rrtype, uint16_t, uint16_t rdlen, const void* rdata, uint32_t, void* context)
{
    auto* operation = static_cast<AvahiOperation<AddressReply>*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        operation->reply_(errorCode, nullptr);
        return;
    }
    // Removals of a record that went away are not addresses.
    if ((flags & kDNSServiceFlagsAdd) == 0 || rrtype != kDNSServiceType_A || rdlen != 4 || !rdata)
        return;
    // Lives on the stack for the length of the call, so a reply must copy the address. The record
    // data is already in network order: bytes 192, 168, 1, 20 are 192.168.1.20.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr, rdata, 4);
    operation->reply_(kDNSServiceNoError, reinterpret_cast<const sockaddr*>(&address));
}

} // namespace

AvahiDNSServiceDiscovery::AvahiDNSServiceDiscovery()
{
    // The library prints a warning about its compatibility layer on first use unless told not to.
    static std::once_flag quiet;
    // The final 0 keeps a value that the environment already has.
    std::call_once(quiet, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
}

std::unique_ptr<ServiceBrowser> AvahiDNSServiceDiscovery::makeBrowser(
    const std::string& type, const std::string& domain)
{
    return std::make_unique<ServiceBrowser>(std::make_unique<AvahiBrowseSource>(type, domain));
}

Result<std::unique_ptr<DNSServiceOperation>> AvahiDNSServiceDiscovery::resolve(
    const std::string& name, const std::string& type, const std::string& domain, ResolveReply reply)
{
    // Allocated before the query starts because its address is the callback context; moving the
    // unique_ptr later does not move the object.
    auto operation = std::make_unique<AvahiOperation<ResolveReply>>(std::move(reply));
    const DNSServiceErrorType error = DNSServiceResolve(&operation->ref_, 0, kDNSServiceInterfaceIndexAny, name.c_str(),
        type.c_str(), domain.c_str(), &resolveReply, operation.get());
    if (error != kDNSServiceErr_NoError || !operation->ref_) {
        // Cleared so that the destructor does not deallocate a reference that was never set up.
        operation->ref_ = nullptr;
        return dnssdError(error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown);
    }
    return std::unique_ptr<DNSServiceOperation>(std::move(operation));
}

Result<std::unique_ptr<DNSServiceOperation>> AvahiDNSServiceDiscovery::lookUpIPv4Addresses(
    const std::string& hostName, AddressReply reply)
{
    auto operation = std::make_unique<AvahiOperation<AddressReply>>(std::move(reply));
    // The query stays open until the operation is destroyed, so a host with several A records
    // leads to several replies.
    const DNSServiceErrorType error = DNSServiceQueryRecord(&operation->ref_, 0, kDNSServiceInterfaceIndexAny,
        hostName.c_str(), kDNSServiceType_A, kDNSServiceClass_IN, &addressRecordReply, operation.get());
    if (error != kDNSServiceErr_NoError || !operation->ref_) {
        operation->ref_ = nullptr;
        return dnssdError(error != kDNSServiceErr_NoError ? error : kDNSServiceErr_Unknown);
    }
    return std::unique_ptr<DNSServiceOperation>(std::move(operation));
}

// A code without a name gives the number alone: -1 becomes "DNS-SD error -1".
std::string AvahiDNSServiceDiscovery::errorDescription(DNSServiceErrorCode code)
{
    static const std::map<DNSServiceErrorCode, const char*> names = {
        { kDNSServiceErr_Unknown, "unknown" },
        { kDNSServiceErr_NoSuchName, "no such name" },
        { kDNSServiceErr_NoMemory, "no memory" },
        { kDNSServiceErr_BadParam, "bad parameter" },
        { kDNSServiceErr_BadReference, "bad reference" },
        { kDNSServiceErr_BadState, "bad state" },
        { kDNSServiceErr_Unsupported, "unsupported" },
        { kDNSServiceErr_NotInitialized, "not initialized" },
        { kDNSServiceErr_Invalid, "invalid" },
        { kDNSServiceErr_NoSuchRecord, "no such record" },
        { kDNSServiceConnectionLost, "daemon connection lost" },
    };
    std::string text = "DNS-SD error " + std::to_string(code);
    if (auto found = names.find(code); found != names.end())
        text += std::string(" (") + found->second + ")";
    return text;
}

} // namespace tandrel
