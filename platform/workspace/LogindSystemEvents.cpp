#include "platform/workspace/LogindSystemEvents.h"

#include "core/DiagnosticLogger.h"
#include "platform/dbus/BusThread.h"

#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

void logError(const std::string& message)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, true);
}

// logind neither runs nor can be started (a container, a machine booted without systemd): the bus
// says the name is unknown or unowned, or that its activation failed.
bool meansLogindIsAbsent(const sd_bus_error* error)
{
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) || sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)
        || sd_bus_error_has_name(error, "org.freedesktop.systemd1.NoSuchUnit"))
        return true;
    return error->name && std::string_view(error->name).starts_with("org.freedesktop.DBus.Error.Spawn.");
}

std::string signatureOf(sd_bus_message* message)
{
    const char* signature = sd_bus_message_get_signature(message, 1);
    return signature ? signature : "";
}

} // namespace

// The inhibitor's descriptor, closed by a sleep permit (any thread) or replaced on the bus thread.
// Any thread, takes `lock`.
struct LogindSystemEvents::Inhibitor {
    std::mutex lock;
    int fd = -1;                 // guarded by lock
    std::uint64_t generation = 0; // guarded by lock; a permit closes only the descriptor of its sleep

    std::uint64_t current()
    {
        std::lock_guard guard(lock);
        return generation;
    }
    // Closes the held descriptor and holds `newFd` (or none) instead.
    void replace(int newFd)
    {
        std::lock_guard guard(lock);
        if (fd >= 0)
            ::close(fd);
        fd = newFd;
        ++generation;
    }
    void releaseIf(std::uint64_t ofGeneration)
    {
        std::lock_guard guard(lock);
        if (generation == ofGeneration && fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Inhibitor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

LogindSystemEvents::LogindSystemEvents(Options options) : inhibitor_(std::make_shared<Inhibitor>())
{
    bus_ = std::make_unique<BusThread>(
        // A machine without a system bus has no logind either: that is no error.
        BusThread::Options{BusThread::Bus::system, std::move(options.busAddress), "com.quillmarsh.Tandrel.Logind",
                           false},
        [this](sd_bus* bus, sd_event*) { connected(bus); });
}

LogindSystemEvents::~LogindSystemEvents()
{
    bus_.reset(); // joins the bus thread, whose callbacks use this object
}

std::chrono::microseconds LogindSystemEvents::sleepDelay() const { return sleepDelay_.load(); }

void LogindSystemEvents::connected(sd_bus* bus)
{
    // The match goes first, so that no PrepareForSleep after the inhibitor is missed.
    const int result = sd_bus_match_signal_async(
        bus, nullptr, kService, kPath, kManager, "PrepareForSleep", &LogindSystemEvents::onPrepareForSleep,
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
            if (const sd_bus_error* error = sd_bus_message_get_error(reply))
                static_cast<LogindSystemEvents*>(userdata)->logFailure("AddMatch PrepareForSleep", error);
            return 0;
        },
        this);
    if (result < 0)
        logError("Abonnement à PrepareForSleep impossible : " + BusThread::describe(nullptr, result));
    readSleepDelay(bus);
    takeInhibitor(bus);
}

void LogindSystemEvents::readSleepDelay(sd_bus* bus)
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kService, kPath, "org.freedesktop.DBus.Properties", "Get") < 0
        || sd_bus_message_append(call, "ss", kManager, "InhibitDelayMaxUSec") < 0) {
        sd_bus_message_unref(call);
        return;
    }
    BusThread::callAsync(bus, call, [this](sd_bus_message* reply, const sd_bus_error* error) {
        if (error) {
            logFailure("InhibitDelayMaxUSec", error);
            return;
        }
        std::uint64_t usec = 0;
        if (sd_bus_message_enter_container(reply, 'v', "t") < 0 || sd_bus_message_read(reply, "t", &usec) < 0) {
            logError("Réponse inattendue de logind pour InhibitDelayMaxUSec (signature « " + signatureOf(reply) + " »)");
            return;
        }
        sleepDelay_ = std::chrono::microseconds(usec);
    });
    sd_bus_message_unref(call);
}

void LogindSystemEvents::takeInhibitor(sd_bus* bus)
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kManager, "Inhibit") < 0
        || sd_bus_message_append(call, "ssss", "sleep", "Tandrel", "Stops the speaker stream cleanly before sleep",
                                 "delay") < 0) {
        sd_bus_message_unref(call);
        return;
    }
    BusThread::callAsync(bus, call, [this](sd_bus_message* reply, const sd_bus_error* error) {
        if (error) {
            logFailure("Inhibit", error);
            return;
        }
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) < 0) {
            logError("Réponse inattendue de logind à Inhibit (signature « " + signatureOf(reply) + " »)");
            return;
        }
        // The reply owns its descriptor and closes it when it is freed.
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (kept < 0) {
            logError("Verrou de mise en veille non conservé : " + BusThread::describe(nullptr, -errno));
            return;
        }
        inhibitor_->replace(kept);
    });
    sd_bus_message_unref(call);
}

int LogindSystemEvents::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<LogindSystemEvents*>(userdata);
    int start = 0;
    if (sd_bus_message_read(message, "b", &start) < 0) {
        logError("Signal PrepareForSleep inattendu (signature « " + signatureOf(message) + " »)");
        return 0;
    }
    if (start) {
        const std::uint64_t generation = self->inhibitor_->current();
        self->postSleep(SleepPermit([weak = std::weak_ptr(self->inhibitor_), generation] {
            if (auto inhibitor = weak.lock())
                inhibitor->releaseIf(generation);
        }));
    } else {
        self->inhibitor_->replace(-1); // a permit still held from the sleep no longer holds anything
        self->takeInhibitor(sd_bus_message_get_bus(message));
        self->postWake();
    }
    return 0;
}

void LogindSystemEvents::logFailure(const std::string& what, const sd_bus_error* error)
{
    if (meansLogindIsAbsent(error)) {
        // Every exchange fails the same way: one plain line, not an error of the program.
        if (reportedMissingService_)
            return;
        reportedMissingService_ = true;
        DiagnosticLogger::shared().log(
            LogCategory::sync, "logind absent du bus système : pas de verrou de mise en veille (" + BusThread::describe(error) + ")",
            false);
        return;
    }
    logError("Échec de l'échange avec logind (" + what + ") : " + BusThread::describe(error));
}

} // namespace tandrel
