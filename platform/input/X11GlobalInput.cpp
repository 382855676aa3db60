/*
 * Turns key combinations grabbed on the X root window into hot key and media key callbacks. The
 * shared Connection holds the display, the grab tables and the handlers: a registration becomes a
 * Grab, is put to the server and enters a table once granted. Key events then pass through
 * processEvents to handleKey, which compares them with the tables. In poll thread mode, pollLoop
 * only watches descriptors, posts a drain to the main queue and waits for its wake, so that Xlib
 * calls stay on the main thread.
 */
#include "platform/input/X11GlobalInput.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/input/KeyCodeTable.h"
#include "platform/input/KeyModifiers.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tandrel {
namespace {

// Xlib's error handler is one for the whole process, and its default ends the process. Ours
// logs; while a registration is checked, a temporary one records the error instead.
std::atomic<int> gCheckedError{0};

int logXError(Display*, XErrorEvent* event)
{
    DiagnosticLogger::shared().log(LogCategory::dsp,
                                   "Erreur X11 " + std::to_string(event->error_code) + " (requête " +
                                       std::to_string(event->request_code) + ")",
                                   true);
    return 0;
}

// Keeps the first error only: the exchange succeeds while the stored value is 0, and X error codes
// start at 1. If two grabs fail with BadAccess (10), the first stores 10 and the second changes
// nothing.
int recordXError(Display*, XErrorEvent* event)
{
    int none = 0;
    gCheckedError.compare_exchange_strong(none, event->error_code);
    return 0;
}

struct MediaKeySym {
    KeySym sym;
    int keyType;
};
constexpr MediaKeySym kMediaKeySyms[] = {
    {XF86XK_AudioRaiseVolume, SystemDefinedEvent::kSoundUp},
    {XF86XK_AudioLowerVolume, SystemDefinedEvent::kSoundDown},
    {XF86XK_AudioMute, SystemDefinedEvent::kMute},
    {XF86XK_AudioPlay, SystemDefinedEvent::kPlay},
};

struct Grab {
    unsigned keycode;
    unsigned modifiers; // X modifier mask, without the lock keys
    bool operator==(const Grab&) const = default;
};

} // namespace

struct X11GlobalInput::Connection : std::enable_shared_from_this<Connection> {
    Display* display = nullptr; // main thread only
    bool trusted = false;
    std::atomic<bool> dead{false};
    // X modifier bits found by readModifierMap. Zero means no usable bit, and modifiersForCarbon
    // then refuses Command or Option instead of grabbing the key without it.
    unsigned superMask = 0;
    unsigned altMask = 0;
    unsigned numLockMask = 0;

    HotKeyHandler hotKeyHandler;
    struct HotKey {
        Grab grab;
        std::uint32_t signature;
        std::uint32_t identifier;
    };
    std::map<HotKeyRef, HotKey> hotKeys;
    HotKeyRef nextRef = 1;

    MediaKeyHandler mediaKeyHandler;
    std::vector<std::pair<Grab, int>> mediaGrabs; // with the key type each one gives

    std::thread poller;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};

    ~Connection()
    {
        // The thread is joined first because pollLoop still uses wakeFd and the X descriptor;
        // wake() gets it out of a poll that has no timeout. Closing either one earlier would leave
        // it polling a number the process may have reused.
        if (poller.joinable()) {
            stopping = true;
            wake();
            poller.join();
        }
        if (wakeFd >= 0)
            ::close(wakeFd);
        // Closing the connection releases every grab.
        if (display)
            XCloseDisplay(display);
    }

    bool usable() const { return display && !dead; }

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    void readModifierMap()
    {
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map)
            return;
        for (int index = Mod1MapIndex; index <= Mod5MapIndex; ++index) {
            for (int slot = 0; slot < map->max_keypermod; ++slot) {
                // modifiermap is a flat table with max_keypermod slots per modifier, unused slots
                // being 0. With 4 slots, Mod4 (index 6) starts at entry 24, and a Super_L key
                // found there sets bit 1 << 6 = 64, which is Mod4Mask.
                const KeyCode keycode = map->modifiermap[index * map->max_keypermod + slot];
                if (!keycode)
                    continue;
                for (int level = 0; level < 4; ++level) {
                    const KeySym sym = XkbKeycodeToKeysym(display, keycode, 0, level);
                    if (sym == XK_Super_L || sym == XK_Super_R)
                        superMask |= 1U << index;
                    else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L)
                        altMask |= 1U << index;
                    else if (sym == XK_Num_Lock)
                        numLockMask |= 1U << index;
                }
            }
        }
        XFreeModifiermap(map);
        // A modifier both in Super's and Alt's map would make command and option one key.
        superMask &= ~altMask;
    }

    // Command plus shift with Super on Mod4 gives 64 | 1 = 65. A missing Super or Alt modifier
    // yields nullopt, since a grab without it would capture a plainer combination than the one
    // asked for.
    std::optional<unsigned> modifiersForCarbon(std::uint32_t carbon) const
    {
        unsigned mask = 0;
        if (carbon & kCarbonCommand) {
            if (!superMask)
                return std::nullopt;
            mask |= superMask;
        }
        if (carbon & kCarbonOption) {
            if (!altMask)
                return std::nullopt;
            mask |= altMask;
        }
        if (carbon & kCarbonControl)
            mask |= ControlMask;
        if (carbon & kCarbonShift)
            mask |= ShiftMask;
        return mask;
    }

    std::uint64_t flagsForState(unsigned state) const
    {
        std::uint64_t flags = 0;
        if (state & ShiftMask)
            flags |= kModifierShift;
        if (state & LockMask)
            flags |= kModifierCapsLock;
        if (state & ControlMask)
            flags |= kModifierControl;
        if (superMask && (state & superMask))
            flags |= kModifierCommand;
        if (altMask && (state & altMask))
            flags |= kModifierOption;
        return flags;
    }

    // The modifiers a grab compares: the lock keys are taken off.
    unsigned significant(unsigned state) const
    {
        // Naming the wanted bits also drops the pointer buttons and keyboard group that X puts in
        // the state. With Num Lock on Mod2, Super+Shift+Num Lock arrives as 64 + 1 + 16 = 81 and
        // leaves 65, equal to the stored grab.
        return state & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
               ~(LockMask | numLockMask);
    }

    std::vector<unsigned> lockVariants() const
    {
        // A grab matches the exact modifier state, so each lock combination needs its own. With
        // Num Lock on Mod2 the list is 0, 2, 16 and 18; without a Num Lock modifier it stays at 0
        // and 2, because adding a zero mask would repeat them.
        std::vector<unsigned> variants{0, LockMask};
        if (numLockMask) {
            variants.push_back(numLockMask);
            variants.push_back(numLockMask | LockMask);
        }
        return variants;
    }

    // The server lets a client repeat its own grab without an error, so duplicates have to be
    // caught here. Otherwise two owners would share one grab, and releasing either would silence
    // both.
    bool isGrabbedByUs(const Grab& grab) const
    {
        for (const auto& [ref, hotKey] : hotKeys) {
            if (hotKey.grab == grab)
                return true;
        }
        for (const auto& [mediaGrab, keyType] : mediaGrabs) {
            if (mediaGrab == grab)
                return true;
        }
        return false;
    }

    // Runs `requests` and waits for the server's verdict on them; the first error code, or 0.
    template <class Requests>
    int checked(Requests&& requests)
    {
        XSync(display, False); // earlier requests' errors go to the lasting handler
        gCheckedError = 0;
        auto previous = XSetErrorHandler(recordXError);
        requests();
        // Requests are buffered and their errors arrive later; this round trip brings them to
        // recordXError before the former handler is put back.
        XSync(display, False);
        XSetErrorHandler(previous);
        return gCheckedError.exchange(0);
    }

    // Takes the combination under every lock variant or not at all. The caller adds it to hotKeys
    // or mediaGrabs only after success; adding it first would make isGrabbedByUs refuse it.
    bool grab(const Grab& grab)
    {
        if (!usable() || isGrabbedByUs(grab))
            return false;
        const Window root = DefaultRootWindow(display);
        const int error = checked([&] {
            for (unsigned locks : lockVariants())
                XGrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks, root, False, GrabModeAsync,
                         GrabModeAsync);
        });
        if (error != 0) {
            // Some of the four may have been granted; a half grab would match only with some
            // lock keys on.
            ungrab(grab);
        }
        scheduleDrain(false);
        return error == 0;
    }

    void ungrab(const Grab& grab)
    {
        if (!usable())
            return;
        const Window root = DefaultRootWindow(display);
        checked([&] {
            for (unsigned locks : lockVariants())
                XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | locks, root);
        });
        scheduleDrain(false);
    }

    // Xlib may already hold events it read while waiting for our own replies; the descriptor
    // shows nothing for those, so they are read on the main queue.
    void scheduleDrain(bool fromPoller)
    {
        // The weak reference turns a queued drain into a no-op once the Connection is gone. The
        // locked one keeps it alive while a handler runs, even if that handler destroys the
        // X11GlobalInput.
        mainQueue().async([weak = weak_from_this(), fromPoller] {
            auto self = weak.lock();
            if (!self)
                return;
            self->processEvents();
            if (fromPoller)
                self->wake();
        });
    }

    void processEvents()
    {
        while (usable() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress || event.type == KeyRelease)
                handleKey(event.xkey, event.type == KeyPress);
        }
    }

    // Hot keys act on the press alone; a release goes on to the media grabs, which report both.
    // isGrabbedByUs keeps a combination out of the second table when it is in the first, so
    // searching hot keys first hides no media key.
    void handleKey(const XKeyEvent& key, bool pressed)
    {
        const Grab seen{key.keycode, significant(key.state)};
        if (pressed) {
            for (const auto& [ref, hotKey] : hotKeys) {
                if (hotKey.grab == seen) {
                    if (hotKeyHandler) {
                        // The handler is copied so that it may replace itself while running.
                        // Returning straight after the call matters too: the handler may
                        // unregister hot keys, and stepping the loop on could use an erased entry.
                        auto handler = hotKeyHandler;
                        handler(hotKey.signature, hotKey.identifier);
                    }
                    return;
                }
            }
        }
        for (const auto& [mediaGrab, keyType] : mediaGrabs) {
            if (mediaGrab == seen && mediaKeyHandler) {
                auto handler = mediaKeyHandler;
                handler(SystemDefinedEvent::mediaKey(keyType,
                                                     pressed ? SystemDefinedEvent::kPressed
                                                             : SystemDefinedEvent::kReleased,
                                                     flagsForState(key.state)));
                return;
            }
        }
    }

    void pollLoop(int xfd)
    {
        while (!stopping && !dead) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(wakeFd, &count, sizeof count);
                continue;
            }
            if (!fds[0].revents)
                continue;
            scheduleDrain(true);
            // Wait for the drain (or the end) before polling again: until then the descriptor
            // stays readable.
            pollfd wakeOnly{wakeFd, POLLIN, 0};
            // Waits without a time limit for the drain's wake or the destructor's. A failed poll,
            // such as one interrupted by a signal, just goes round again.
            while (!stopping && ::poll(&wakeOnly, 1, -1) <= 0) {
            }
            std::uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(wakeFd, &count, sizeof count);
            // A hang-up stays set on the descriptor, so another round would return from poll at
            // once and spin.
            if (fds[0].revents & (POLLHUP | POLLERR))
                break;
        }
    }
};

namespace {

// A broken connection would otherwise end the process; it only ends the connection.
void connectionLost(Display*, void* user)
{
    auto* connection = static_cast<X11GlobalInput::Connection*>(user);
    if (!connection->dead.exchange(true))
        DiagnosticLogger::shared().log(LogCategory::dsp, "Connexion X11 perdue : raccourcis globaux inactifs", true);
}

} // namespace

bool X11GlobalInput::isWaylandSession()
{
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string_view(type) == "wayland") || (wayland && *wayland);
}

X11GlobalInput::X11GlobalInput(Options options) : connection_(std::make_shared<Connection>())
{
    auto& connection = *connection_;
    connection.display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
    if (!connection.display) {
        DiagnosticLogger::shared().log(LogCategory::dsp, "Pas de serveur X11 : raccourcis globaux indisponibles");
        return;
    }
    XSetErrorHandler(logXError);
    XSetIOErrorExitHandler(connection.display, connectionLost, connection_.get());
    connection.readModifierMap();
    // XWayland serves X clients only: a grab there never sees the desktop's keys.
    connection.trusted = !options.waylandSession;
    // Started last, once the modifier masks are in place. The descriptor number is taken here so
    // that the thread needs no access to the Display; the captured reference stays good because
    // ~Connection joins the thread.
    if (options.source == EventSource::pollThread) {
        connection.wakeFd = ::eventfd(0, EFD_CLOEXEC);
        connection.poller = std::thread([&connection, xfd = ConnectionNumber(connection.display)] {
            connection.pollLoop(xfd);
        });
    }
}

X11GlobalInput::~X11GlobalInput() = default;

bool X11GlobalInput::isConnected() const
{
    return connection_->usable();
}

int X11GlobalInput::connectionFd() const
{
    return connection_->usable() ? ConnectionNumber(connection_->display) : -1;
}

void X11GlobalInput::processEvents()
{
    connection_->processEvents();
}

void X11GlobalInput::setHotKeyHandler(HotKeyHandler handler)
{
    connection_->hotKeyHandler = std::move(handler);
}

std::optional<GlobalInput::HotKeyRef> X11GlobalInput::registerHotKey(std::uint32_t keyCode,
                                                                     std::uint32_t carbonModifiers,
                                                                     std::uint32_t signature,
                                                                     std::uint32_t identifier)
{
    auto& connection = *connection_;
    if (!connection.trusted || !connection.usable())
        return std::nullopt;
    // The range test comes before the cast: 0x10001 would otherwise shrink to key code 1 and
    // register the wrong key.
    const auto evdev = keyCode < 0x10000 ? evdevCodeForKeyCode(static_cast<std::uint16_t>(keyCode)) : std::nullopt;
    if (!evdev) {
        DiagnosticLogger::shared().log(LogCategory::dsp,
                                       "Raccourci non enregistré : code de touche " + std::to_string(keyCode) +
                                           " inconnu");
        return std::nullopt;
    }
    const auto modifiers = connection.modifiersForCarbon(carbonModifiers);
    if (!modifiers)
        return std::nullopt;
    const Grab grab{static_cast<unsigned>(*evdev + kXKeycodeOffset), *modifiers};
    if (!connection.grab(grab))
        return std::nullopt;
    const HotKeyRef ref = connection.nextRef++;
    connection.hotKeys.emplace(ref, Connection::HotKey{grab, signature, identifier});
    return ref;
}

void X11GlobalInput::unregisterHotKey(HotKeyRef ref)
{
    auto& connection = *connection_;
    auto found = connection.hotKeys.find(ref);
    if (found == connection.hotKeys.end())
        return;
    const Grab grab = found->second.grab;
    connection.hotKeys.erase(found);
    connection.ungrab(grab);
}

bool X11GlobalInput::isAccessibilityTrusted() const
{
    return connection_->trusted && connection_->usable();
}

bool X11GlobalInput::startMediaKeyTap(std::uint64_t modifierFlags, MediaKeyHandler handler)
{
    // An earlier tap goes first, since its own grabs would make isGrabbedByUs refuse the same
    // keys. It is gone even if this call then returns false.
    stopMediaKeyTap();
    auto& connection = *connection_;
    if (!isAccessibilityTrusted())
        return false;
    // Shift is taken out of the required modifiers and comes back below as a second grab per key,
    // so a key is caught with and without it; flagsForState tells the handler which it was.
    const auto modifiers = connection.modifiersForCarbon(carbonModifiersFromFlags(modifierFlags & ~kModifierShift));
    if (!modifiers)
        return false;
    for (const auto& media : kMediaKeySyms) {
        const KeyCode keycode = XKeysymToKeycode(connection.display, media.sym);
        if (!keycode)
            continue;
        for (unsigned shift : {0U, static_cast<unsigned>(ShiftMask)}) {
            const Grab grab{keycode, *modifiers | shift};
            // A combination held by another client is left out and the rest go on, so a result of
            // true does not mean that each key was granted.
            if (connection.grab(grab))
                connection.mediaGrabs.emplace_back(grab, media.keyType);
        }
    }
    connection.mediaKeyHandler = std::move(handler);
    return true;
}

void X11GlobalInput::stopMediaKeyTap()
{
    auto& connection = *connection_;
    auto grabs = std::move(connection.mediaGrabs);
    connection.mediaGrabs.clear();
    for (const auto& [grab, keyType] : grabs)
        connection.ungrab(grab);
    connection.mediaKeyHandler = nullptr;
}

bool X11GlobalInput::hasMediaKeyTap() const
{
    return static_cast<bool>(connection_->mediaKeyHandler);
}

} // namespace tandrel
