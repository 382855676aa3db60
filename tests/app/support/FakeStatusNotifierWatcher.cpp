// A stand-in for the desktop's tray on a private session bus, for the application's end-to-end
// test: it owns org.kde.StatusNotifierWatcher, says a tray host is there, and keeps the items
// that register. The test reads RegisteredStatusNotifierItems ("bus-name/object-path") and talks
// to the item itself. Runs until SIGTERM.
#include <systemd/sd-bus.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves the tray watcher's bus object from a single-threaded loop: main publishes the vtable,
// takes the bus name, then lets sd_bus_process call the handlers until SIGTERM sets a flag.
// Registration appends to this list and the property getter reads it back, both on that one
// thread, so no lock is needed. Entries are not removed or deduplicated, so an item whose program
// has ended stays listed in registration order.
std::vector<std::string> items;
volatile std::sig_atomic_t stopRequested = 0;

int registerItem(sd_bus_message* message, void*, sd_bus_error*)
{
    const char* argument = nullptr;
    int result = sd_bus_message_read(message, "s", &argument);
    if (result < 0)
        return result;
    // An item names itself by bus name, or by object path on the caller's connection.
    std::string service = argument[0] == '/' ? sd_bus_message_get_sender(message) : argument;
    std::string path = argument[0] == '/' ? argument : "/StatusNotifierItem";
    items.push_back(service + path);
    std::fprintf(stderr, "fake watcher: registered %s\n", items.back().c_str());
    // The item is stored before the signal goes out, so a listener that reads the property in
    // response finds it there.
    sd_bus_emit_signal(sd_bus_message_get_bus(message), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemRegistered", "s", items.back().c_str());
    return sd_bus_reply_method_return(message, "");
}

int registerHost(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "");
}

int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    int result = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& item : items) {
        // The first failure sticks in result and the remaining items are skipped. With no items
        // the array is still opened and closed, giving a valid empty reply.
        if (result >= 0)
            result = sd_bus_message_append(reply, "s", item.c_str());
    }
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "b", 1);
}

int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable watcherVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", registerHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", registeredItems, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ProtocolVersion", "i", protocolVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main()
{
    // The handler only sets a sig_atomic_t flag, which is all that is safe to do there; the loop
    // below does the actual shutdown.
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    sd_bus* bus = nullptr;
    int result = sd_bus_open_user(&bus);
    if (result < 0) {
        std::fprintf(stderr, "fake watcher: no session bus: %s\n", std::strerror(-result));
        return 1;
    }
    sd_bus_slot* slot = nullptr;
    // The object is added before the name is requested, so a client that sees the name owned can
    // call it at once.
    result = sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      watcherVTable, nullptr);
    if (result >= 0)
        result = sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0);
    if (result < 0) {
        std::fprintf(stderr, "fake watcher: cannot serve: %s\n", std::strerror(-result));
        return 1;
    }
    std::fprintf(stderr, "fake watcher: ready\n");
    while (!stopRequested) {
        result = sd_bus_process(bus, nullptr);
        if (result < 0)
            break;
        // A positive result means work was done and more may be queued, so the loop waits only on
        // zero.
        if (result == 0)
            sd_bus_wait(bus, 200000); // wakes at least every 0.2 s to see SIGTERM
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
    return 0;
}
