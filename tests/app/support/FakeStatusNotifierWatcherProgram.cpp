// A stand-in for the desktop's tray on a private bus: owns org.kde.StatusNotifierWatcher, says a
// tray host is there, and keeps the items that register ("bus-name/object-path").
//
//     tandrel_fake_status_notifier_watcher ADDRESS

#include "tests/support/dbus/FakeBusProgram.h"

#include <string>
#include <vector>

namespace {

// Publishes a tray watcher object on the bus whose address is given as the sole argument, leaving
// connection and event handling to serveOnBus. The handlers share one list: registration appends
// to it and announces the entry, and the property getter rebuilds its reply from it on each read.
// Nothing takes entries out, so a caller looking for a new item must compare with what was listed
// before.
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

std::vector<std::string> items;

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
    sd_bus_emit_signal(sd_bus_message_get_bus(message), kPath, kInterface, "StatusNotifierItemRegistered", "s",
                       items.back().c_str());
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
        // Once an append fails, result stays negative, the rest are passed over and the error is
        // returned in place of closing the array.
        if (result >= 0)
            result = sd_bus_message_append(reply, "s", item.c_str());
    }
    return result < 0 ? result : sd_bus_message_close_container(reply);
}

int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    // The "b" type is passed as an int in sd-bus varargs, so 1 stands for true.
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

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    return tandrel::testing::serveOnBus(argv[1], kInterface, [](sd_bus* bus, sd_event*) {
        // With no slot requested, the bus itself owns the registration and keeps it for its own
        // lifetime. The table has static storage, as sd-bus goes on using it after this call.
        return sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, watcherVTable, nullptr);
    });
}
