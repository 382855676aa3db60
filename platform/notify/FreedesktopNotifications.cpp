/*
 * Builds the method calls to the session's notification server and turns the replies into Result
 * values. Each public method posts a task to the bus thread, which builds the message and hands it
 * to BusThread::callAsync; the reply callback reads the answer, and complete() carries the result
 * to the main queue. Tasks and callbacks share one Failures record, which decides whether a
 * failure is logged. It needs no lock as long as only the bus thread touches it.
 */
#include "platform/notify/FreedesktopNotifications.h"

#include "core/DiagnosticLogger.h"
#include "platform/dbus/BusThread.h"
#include "platform/dispatch/MainQueue.h"

#include <cerrno>

namespace tandrel {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

template <class T>
void complete(const std::function<void(Result<T>)>& completion, Result<T> result)
{
    // An empty completion ends here, so a caller may pass none, as notify() does by default. The
    // result moves into the queued closure because the locals of the bus thread are gone by the
    // time it runs.
    if (completion)
        mainQueue().async([completion, result = std::move(result)] { completion(result); });
}

Error busError(const std::string& what, const sd_bus_error* error)
{
    // sd_bus_error_get_errno gives a positive errno and the code is stored negated, in line with
    // -ENOTCONN and -EBADMSG below: ENOENT becomes -2.
    return Error{FreedesktopNotifications::kErrorDomain, -sd_bus_error_get_errno(error),
                 what + " : " + BusThread::describe(error)};
}

Error unavailable()
{
    return Error{FreedesktopNotifications::kErrorDomain, -ENOTCONN, "pas de bus de session"};
}

int appendHint(sd_bus_message* call, const std::string& name, const FreedesktopNotification::Hint& hint)
{
    // One hint is one dict entry: a string key, then a variant. The entry is closed only if both
    // went in; otherwise the first negative result goes back to the caller, which gives up the
    // whole message.
    int result = sd_bus_message_open_container(call, 'e', "sv");
    if (result >= 0)
        result = sd_bus_message_append(call, "s", name.c_str());
    if (result >= 0) {
        result = std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                // The exact type picks the variant's signature: true goes out as "b" with the int
                // 1, 40 as "i", a string as "s". sd-bus takes a "b" argument as an int, hence the
                // cast.
                if constexpr (std::is_same_v<Value, bool>)
                    return sd_bus_message_append(call, "v", "b", static_cast<int>(value));
                else if constexpr (std::is_same_v<Value, std::int32_t>)
                    return sd_bus_message_append(call, "v", "i", value);
                else
                    return sd_bus_message_append(call, "v", "s", value.c_str());
            },
            hint);
    }
    return result >= 0 ? sd_bus_message_close_container(call) : result;
}

int appendNotification(sd_bus_message* call, const FreedesktopNotification& notification)
{
    // The pieces add up to the signature susssasa{sv}i that Notify takes, so their order is fixed.
    // Once a result is negative every later step is skipped, and the first error is what the
    // caller gets.
    int result = sd_bus_message_append(call, "susss", notification.appName.c_str(), notification.replacesID,
                                       notification.icon.c_str(), notification.summary.c_str(),
                                       notification.body.c_str());
    // Opened and closed even without actions: the argument must be present, as an empty array. The
    // same holds for the hints.
    if (result >= 0)
        result = sd_bus_message_open_container(call, 'a', "s");
    for (const auto& action : notification.actions) {
        if (result >= 0)
            result = sd_bus_message_append(call, "s", action.c_str());
    }
    if (result >= 0)
        result = sd_bus_message_close_container(call);
    if (result >= 0)
        result = sd_bus_message_open_container(call, 'a', "{sv}");
    for (const auto& [name, hint] : notification.hints) {
        if (result >= 0)
            result = appendHint(call, name, hint);
    }
    if (result >= 0)
        result = sd_bus_message_close_container(call);
    if (result >= 0)
        result = sd_bus_message_append(call, "i", notification.expireTimeoutMs);
    return result;
}

std::string signatureOf(sd_bus_message* message)
{
    // The 1 asks for the signature of the whole message, not only of the container being read.
    const char* signature = message ? sd_bus_message_get_signature(message, 1) : nullptr;
    return signature ? signature : "";
}

} // namespace

// What was last logged, so that a server that stays away is told once. Bus thread only.
struct FreedesktopNotifications::Failures {
    std::string lastLogged; // an error name; empty after a success

    Error failed(const std::string& what, const sd_bus_error* error)
    {
        const std::string name = error && error->name ? error->name : "";
        // Only a repeat of the last logged name is kept quiet: errors A, A give one line, A, B, A
        // give three. An error without a name can't be compared, so it is logged each time. The
        // caller gets its Error either way.
        if (name.empty() || name != lastLogged) {
            lastLogged = name;
            DiagnosticLogger::shared().log(LogCategory::sync,
                                           "Notifications indisponibles (" + what + ") : " + BusThread::describe(error),
                                           true);
        }
        return busError(what, error);
    }
    // Logged each time, and lastLogged stays as it is: the server did answer, so this is neither a
    // repeated absence nor a success.
    Error unexpected(const std::string& what, sd_bus_message* reply)
    {
        const std::string message =
            "Réponse inattendue du serveur de notifications à " + what + " (signature « " + signatureOf(reply) + " »)";
        DiagnosticLogger::shared().log(LogCategory::sync, message, true);
        return Error{kErrorDomain, -EBADMSG, message};
    }
    void succeeded() { lastLogged.clear(); }
};

FreedesktopNotifications::FreedesktopNotifications(Options options)
    : failures_(std::make_shared<Failures>()),
      bus_(std::make_unique<BusThread>(BusThread::Options{BusThread::Bus::session, std::move(options.busAddress),
                                                          "com.quillmarsh.Tandrel.Notifications"},
                                       BusThread::BusTask {}))
{
}

// Defined here because the header only declares BusThread, and unique_ptr needs the complete type
// to delete it.
FreedesktopNotifications::~FreedesktopNotifications() = default;

void FreedesktopNotifications::notify(FreedesktopNotification notification, IDCompletion completion)
{
    // The task holds its own share of failures_ and not `this`, so neither it nor the reply
    // callback reaches back into the object.
    bus_->post([failures = failures_, notification = std::move(notification),
                completion = std::move(completion)](sd_bus* bus, sd_event*) {
        // Without a bus the caller gets -ENOTCONN at once, and Failures is neither asked nor
        // changed.
        if (!bus)
            return complete(completion, Result<std::uint32_t>(unavailable()));
        sd_bus_message* call = nullptr;
        int result = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "Notify");
        if (result >= 0)
            result = appendNotification(call, notification);
        // A message that could not be built is reported like a refused call: the negative errno
        // becomes an sd_bus_error, so that failed() can name and log it. The unref accepts null,
        // which covers a failed creation too. The error is freed last, as failed() still reads its
        // strings.
        if (result < 0) {
            sd_bus_message_unref(call);
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_error_set_errno(&error, result);
            complete(completion, Result<std::uint32_t>(failures->failed("Notify", &error)));
            sd_bus_error_free(&error);
            return;
        }
        BusThread::callAsync(bus, call, [failures, completion](sd_bus_message* reply, const sd_bus_error* error) {
            if (error)
                return complete(completion, Result<std::uint32_t>(failures->failed("Notify", error)));
            std::uint32_t id = 0;
            if (sd_bus_message_read(reply, "u", &id) < 0)
                return complete(completion, Result<std::uint32_t>(failures->unexpected("Notify", reply)));
            // Only after the id was read: a reply of the wrong shape must not reset the log's
            // memory.
            failures->succeeded();
            complete(completion, Result<std::uint32_t>(id));
        });
        // Drops the reference this task got when it created the message.
        sd_bus_message_unref(call);
    });
}

void FreedesktopNotifications::getServerInformation(InformationCompletion completion)
{
    using Answer = Result<NotificationServerInformation>;
    bus_->post([failures = failures_, completion = std::move(completion)](sd_bus* bus, sd_event*) {
        if (!bus)
            return complete(completion, Answer(unavailable()));
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "GetServerInformation") < 0)
            return complete(completion, Answer(unavailable()));
        BusThread::callAsync(bus, call, [failures, completion](sd_bus_message* reply, const sd_bus_error* error) {
            if (error)
                return complete(completion, Answer(failures->failed("GetServerInformation", error)));
            // The strings read here belong to the reply. NotificationServerInformation copies them
            // into its own std::strings before the callback ends, so the result may travel to the
            // main queue.
            const char* fields[4] = {};
            if (sd_bus_message_read(reply, "ssss", &fields[0], &fields[1], &fields[2], &fields[3]) < 0)
                return complete(completion, Answer(failures->unexpected("GetServerInformation", reply)));
            failures->succeeded();
            complete(completion, Answer(NotificationServerInformation{fields[0], fields[1], fields[2], fields[3]}));
        });
        sd_bus_message_unref(call);
    });
}

} // namespace tandrel
