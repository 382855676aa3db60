#pragma once

#include "core/Result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tandrel {

class BusThread;

// One org.freedesktop.Notifications.Notify call.
struct FreedesktopNotification {
    // A hint's value: "b", "i" or "s" on the bus ("transient" true, "value" 40, "sound-name" "...").
    using Hint = std::variant<bool, std::int32_t, std::string>;

    std::string appName = "Tandrel";
    std::uint32_t replacesID = 0; // 0: a new notification; otherwise the one it replaces
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions; // identifier, label, identifier, label...
    std::map<std::string, Hint> hints;
    std::int32_t expireTimeoutMs = -1; // -1: the server's choice; 0: never
};

struct NotificationServerInformation {
    std::string name;
    std::string vendor;
    std::string version;
    std::string specVersion;
};

// The desktop's notification server (org.freedesktop.Notifications) on the session bus.
//
// Calls are sent from the bus thread "com.quillmarsh.Tandrel.Notifications"; the caller never
// waits for the bus. Completions run on the main queue with the server's answer or an error.
// A missing bus or server is one log line (again only after a call has succeeded in between);
// an answer of the wrong shape is logged. Completions of calls still pending when this object
// goes never run.
//
// notify() and getServerInformation(): any thread. The destructor joins the bus thread; it may
// run anywhere but there (a completion, which runs on the main queue, may destroy it).
class FreedesktopNotifications {
public:
    struct Options {
        std::string busAddress; // empty: the standard session bus
    };
    using IDCompletion = std::function<void(Result<std::uint32_t>)>;
    using InformationCompletion = std::function<void(Result<NotificationServerInformation>)>;

    static constexpr const char* kErrorDomain = "FreedesktopNotifications";

    explicit FreedesktopNotifications(Options options = {});
    ~FreedesktopNotifications();
    FreedesktopNotifications(const FreedesktopNotifications&) = delete;
    FreedesktopNotifications& operator=(const FreedesktopNotifications&) = delete;

    // Completes with the id the server gave the notification.
    void notify(FreedesktopNotification notification, IDCompletion completion = {});
    // A probe: whether a server answers, and which.
    void getServerInformation(InformationCompletion completion);

    struct Failures;

private:
    std::shared_ptr<Failures> failures_;
    std::unique_ptr<BusThread> bus_;
};

} // namespace tandrel
