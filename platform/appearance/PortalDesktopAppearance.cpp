/*
 * Follows the desktop's appearance settings through the settings portal on the session bus, using
 * a thread of its own. The thread opens the bus, subscribes to changes, reads every known key once
 * and publishes the result, then sleeps in poll() until the bus or the destructor wakes it. Later
 * signals update one key at a time in the connection's values and publish them again. Without a
 * bus the defaults stay in place and the thread just waits to be stopped.
 */
#include "platform/appearance/PortalDesktopAppearance.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/ThreadName.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNotFoundError = "org.freedesktop.portal.Error.NotFound";
constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";
constexpr std::string_view kInterfaceNamespace = "org.gnome.desktop.interface";

void logLine(const std::string& message, bool isError = false)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, isError);
}

// sd-bus reports failures as negative errno values, hence the sign change.
std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

enum class Key { colorScheme, contrast, enableAnimations };

struct KnownKey {
    Key key;
    std::string_view nameSpace;
    std::string_view name;
};

constexpr KnownKey kKnownKeys[] = {
    { Key::colorScheme, kAppearanceNamespace, "color-scheme" },
    { Key::contrast, kAppearanceNamespace, "contrast" },
    { Key::enableAnimations, kInterfaceNamespace, "enable-animations" },
};

// Returns null for a setting that is not followed, which is normal: the portal's signal covers
// other settings too.
const KnownKey* findKey(std::string_view nameSpace, std::string_view name)
{
    for (const auto& known : kKnownKeys) {
        if (known.nameSpace == nameSpace && known.name == name)
            return &known;
    }
    return nullptr;
}

// Reads the setting's value from a message positioned at its variant. Read() answers a variant
// inside a variant (the portal's historical form), SettingChanged a plain one: both are taken.
// Returns false, leaving `values` alone, when the value has a type the key does not use.
bool readValue(sd_bus_message* message, const KnownKey& key, DesktopAppearanceValues& values)
{
    int depth = 0;
    bool stored = false;
    // Enters variants until something else comes up, so depth ends at 2 for a Read() answer and 1
    // for a signal. With depth 0 there was no variant and nothing is read.
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT)
            break;
        if (sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents) < 0)
            break;
        ++depth;
    }
    char type = 0;
    if (depth > 0 && sd_bus_message_peek_type(message, &type, nullptr) > 0) {
        // The expected type depends on the key: an unsigned number for the scheme and contrast, a
        // boolean for animations.
        if (type == SD_BUS_TYPE_UINT32 && key.key != Key::enableAnimations) {
            std::uint32_t number = 0;
            if (sd_bus_message_read_basic(message, type, &number) >= 0) {
                stored = true;
                if (key.key == Key::contrast)
                    values.highContrast = number == 1;
                else if (number == 1)
                    values.colorScheme = ColorSchemePreference::dark;
                else if (number == 2)
                    values.colorScheme = ColorSchemePreference::light;
                else
                    values.colorScheme = ColorSchemePreference::noPreference;
            }
        } else if (type == SD_BUS_TYPE_BOOLEAN && key.key == Key::enableAnimations) {
            // sd-bus writes a boolean as an int, so a bool here would be overrun.
            int flag = 1;
            if (sd_bus_message_read_basic(message, type, &flag) >= 0) {
                stored = true;
                values.animationsEnabled = flag != 0;
            }
        }
    }
    if (!stored) {
        logLine("Apparence : valeur de type inattendu ignorée pour " + std::string(key.nameSpace) + " "
                    + std::string(key.name),
                true);
    }
    return stored;
}

} // namespace

// The thread's bus connection and the values it has read so far. Owned by the thread.
class PortalDesktopAppearance::Connection {
public:
    explicit Connection(PortalDesktopAppearance& owner) : owner_(owner) {}
    // The slot goes first, so the callback holding this object's address is gone before the bus is
    // closed. Both calls accept null, which covers an open() that failed early.
    ~Connection()
    {
        sd_bus_slot_unref(signalSlot_);
        sd_bus_flush_close_unref(bus_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open(const std::optional<std::string>& address)
    {
        int result = 0;
        if (address) {
            result = sd_bus_new(&bus_);
            if (result >= 0)
                result = sd_bus_set_address(bus_, address->c_str());
            // Marks the connection as one to a bus daemon, so that sd_bus_start() sends the Hello
            // a bus requires; sd_bus_open_user() does this by itself.
            if (result >= 0)
                result = sd_bus_set_bus_client(bus_, 1);
            if (result >= 0)
                result = sd_bus_start(bus_);
        } else {
            result = sd_bus_open_user(&bus_);
        }
        if (result < 0) {
            logLine("Apparence : pas de bus de session (" + errnoText(result) + "), apparence par défaut");
            return false;
        }
        // Listen before reading, so that a change made between the two is not lost.
        result = sd_bus_match_signal(bus_, &signalSlot_, kPortalService, kPortalPath, kSettingsInterface,
                                     "SettingChanged", &Connection::onSettingChanged, this);
        // A failed subscription is only logged, and open() still succeeds, so the settings are
        // read once even without change signals.
        if (result < 0)
            logLine("Apparence : abonnement à SettingChanged impossible (" + errnoText(result) + ")", true);
        return true;
    }

    void readAll(std::chrono::milliseconds timeout)
    {
        bool answered = false;
        // read() stands left of the || so that it runs for every key; the other way round, the
        // first answer would skip the rest. The timeout applies to each call, so three silent
        // calls take up to three times as long.
        for (const auto& key : kKnownKeys)
            answered = read(key, timeout) || answered;
        values_.fromPortal = answered;
        if (!answered)
            logLine("Apparence : pas de portail de réglages, apparence par défaut");
        // Without an answer the values still equal the defaults, so publish() finds no difference
        // and calls no handler.
        owner_.publish(values_);
    }

    sd_bus* bus() const { return bus_; }

private:
    // True when the portal answered, even that it does not know the key.
    bool read(const KnownKey& key, std::chrono::milliseconds timeout)
    {
        // These start as null so that the clean-up at the end works whichever step failed.
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const std::string nameSpace(key.nameSpace);
        const std::string name(key.name);
        int result = sd_bus_message_new_method_call(bus_, &call, kPortalService, kPortalPath, kSettingsInterface, "Read");
        if (result >= 0)
            result = sd_bus_message_append(call, "ss", nameSpace.c_str(), name.c_str());
        if (result >= 0) {
            // sd-bus counts in microseconds: 1500 ms becomes 1,500,000.
            const auto usec = static_cast<std::uint64_t>(timeout.count()) * 1000;
            result = sd_bus_call(bus_, call, usec, &error, &reply);
        }
        bool answered = result >= 0;
        // A value of the wrong type still counts as an answer, since the portal did reply; the key
        // then keeps its default.
        if (result >= 0)
            readValue(reply, key, values_);
        else if (sd_bus_error_has_name(&error, kNotFoundError))
            answered = true;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return answered;
    }

    static int onSettingChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*>(userdata);
        const char* nameSpace = nullptr;
        const char* name = nullptr;
        if (sd_bus_message_read(message, "ss", &nameSpace, &name) < 0) {
            logLine("Apparence : SettingChanged illisible ignoré", true);
            return 0;
        }
        const KnownKey* key = findKey(nameSpace, name);
        if (!key)
            return 0;
        // Works on a copy of the full set, so a contrast change keeps the known colour scheme, and
        // an unreadable value changes nothing.
        DesktopAppearanceValues next = self.values_;
        if (readValue(message, *key, next)) {
            // The signal itself shows that a portal is there, even if none answered the first
            // reading.
            next.fromPortal = true;
            self.values_ = next;
            self.owner_.publish(next);
        }
        return 0;
    }

    PortalDesktopAppearance& owner_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* signalSlot_ = nullptr;
    DesktopAppearanceValues values_;
};

PortalDesktopAppearance::PortalDesktopAppearance(Options options) : options_(std::move(options))
{
    // The descriptor must exist before the thread starts, because run() polls it.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

// The thread never reads the eventfd, so it stays readable and the wake-up holds even when written
// before poll() is reached. A first reading under way is finished first, so the join can last as
// long as its calls. Joining here also ends all publish() calls before the base class is
// destroyed, and closing comes last so that poll() never sees a closed descriptor.
PortalDesktopAppearance::~PortalDesktopAppearance()
{
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// Returns false only when the limit passes first. True does not mean a portal answered: the flag
// is also set when no bus could be opened.
bool PortalDesktopAppearance::waitForFirstReading(std::chrono::milliseconds limit)
{
    std::unique_lock guard(readLock_);
    return readChanged_.wait_for(guard, limit, [this] { return firstReadingDone_; });
}

void PortalDesktopAppearance::run()
{
    setCurrentThreadName("com.quillmarsh.Tandrel.Appearance");
    // Lives on this thread's stack, so the bus is opened, used and closed by one thread.
    Connection connection(*this);
    const bool opened = connection.open(options_.busAddress);
    if (opened)
        connection.readAll(options_.callTimeout);
    {
        // Set after readAll() has published, so a caller woken by it finds the first values in
        // values().
        std::lock_guard guard(readLock_);
        firstReadingDone_ = true;
    }
    readChanged_.notify_all();

    bool listening = opened;
    for (;;) {
        pollfd fds[2] = { { wakeFd_, POLLIN, 0 }, { -1, 0, 0 } };
        int timeoutMs = -1;
        if (listening) {
            int processed = 0;
            // Drained until nothing is left, because messages already queued inside sd-bus, such
            // as signals received during the first calls, would not make poll() return.
            while ((processed = sd_bus_process(connection.bus(), nullptr)) > 0) { }
            if (processed < 0) {
                logLine("Apparence : connexion au bus perdue (" + errnoText(processed) + ")", true);
                // The last published values stay, and from now on only the wake descriptor is
                // polled.
                listening = false;
            }
        }
        if (listening) {
            // Asked again on each pass, as the events sd-bus waits for change with its state, for
            // example when output is pending.
            fds[1] = { sd_bus_get_fd(connection.bus()), static_cast<short>(sd_bus_get_events(connection.bus())), 0 };
            std::uint64_t deadline = UINT64_MAX;
            if (sd_bus_get_timeout(connection.bus(), &deadline) >= 0 && deadline != UINT64_MAX) {
                timespec now {};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const auto nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
                // The deadline is an absolute monotonic time in microseconds. Rounding up turns
                // 1500 µs left into 2 ms; rounding down would wake too early and spin. A deadline
                // already past gives 0.
                timeoutMs = deadline > nowUsec ? static_cast<int>((deadline - nowUsec + 999) / 1000) : 0;
            }
        }
        // Without a wake descriptor nothing could end the poll, and the destructor's join would
        // hang, so the thread stops after the first reading.
        if (wakeFd_ < 0)
            return;
        const int ready = ::poll(fds, listening ? 2 : 1, timeoutMs);
        // An interrupted poll() leaves revents at the zeros set above, so the loop simply goes
        // round again.
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return;
    }
}

} // namespace tandrel
