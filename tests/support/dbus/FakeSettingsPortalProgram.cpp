// A stand-in for the desktop's settings portal on a private bus, for the appearance tests:
//   tandrel_fake_settings_portal BUS_ADDRESS
// Serves org.freedesktop.portal.Settings.Read on /org/freedesktop/portal/desktop under the name
// org.freedesktop.portal.Desktop and answers like the real portal: a variant inside a variant,
// or org.freedesktop.portal.Error.NotFound for a key it has no value for. The test interface's
// SetNumber (ssu) and SetFlag (ssb) store a value and emit SettingChanged before they answer.
#include "tests/support/dbus/FakeBusProgram.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
// A stored setting. `type` is the D-Bus type letter that `appendValue` picks the wire type by, and
// `number` carries both kinds, a flag as 0 or 1.
struct Value {
    char type = 'u';
    std::uint32_t number = 0;
};

// Keyed by namespace and key together, and empty at the start, so a Read answers NotFound until a
// test has set that pair. Setting a pair again replaces its value.
std::map<std::pair<std::string, std::string>, Value> settings;

// Appends a single variant. sd-bus takes a 'b' argument as an int, hence the conversion before it
// goes through the variable arguments.
int appendValue(sd_bus_message* message, const Value& value)
{
    if (value.type == 'b')
        return sd_bus_message_append(message, "v", "b", int(value.number != 0));
    return sd_bus_message_append(message, "v", "u", value.number);
}

int read(sd_bus_message* call, void*, sd_bus_error* error)
{
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    // Both strings point into `call`, which owns them: they are not freed here and must not
    // outlive it.
    if (int r = sd_bus_message_read(call, "ss", &nameSpace, &key); r < 0)
        return r;
    const auto found = settings.find({ nameSpace, key });
    if (found == settings.end())
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    sd_bus_message* reply = nullptr;
    // From here `r` keeps the first failure and the later steps are skipped, so that all paths
    // reach the unref below.
    int r = sd_bus_message_new_method_return(call, &reply);
    // The outer variant is opened by hand and `appendValue` writes the inner one: a stored number
    // 1 leaves as variant(variant(uint32 1)).
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'v', "v");
    if (r >= 0)
        r = appendValue(reply, found->second);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends on the connection the message belongs to, here that of `call`.
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Read", "ss", "v", read, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
    SD_BUS_VTABLE_END,
};

// Stores the value and emits SettingChanged.
int set(sd_bus_message* call, char type)
{
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    Value value { type, 0 };
    int flag = 0;
    int r = sd_bus_message_read(call, "ss", &nameSpace, &key);
    // Arguments are read in order, so the value can come only after the two strings. A D-Bus
    // boolean is read into an int, which is why it does not go straight into `number`.
    if (r >= 0)
        r = type == 'b' ? sd_bus_message_read(call, "b", &flag) : sd_bus_message_read(call, "u", &value.number);
    if (r < 0)
        return r;
    if (type == 'b')
        value.number = std::uint32_t(flag != 0);
    // Stored before the signal goes out, so that a client answering SettingChanged with a Read
    // gets the new value. The map copies the strings, which otherwise end with the message.
    settings[{ nameSpace, key }] = value;
    sd_bus* bus = sd_bus_message_get_bus(call);
    sd_bus_message* signal = nullptr;
    r = sd_bus_message_new_signal(bus, &signal, kPath, "org.freedesktop.portal.Settings", "SettingChanged");
    if (r >= 0)
        r = sd_bus_message_append(signal, "ss", nameSpace, key);
    // One variant here, as "ssv" declares, against the two nested ones of a Read's reply.
    if (r >= 0)
        r = appendValue(signal, value);
    if (r >= 0)
        r = sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
    // The empty answer follows the signal on the same connection, so a caller that has it knows
    // the signal was sent. When the signal fails, the negative result becomes the call's error
    // instead.
    return r < 0 ? r : sd_bus_reply_method_return(call, "");
}

int setNumber(sd_bus_message* call, void*, sd_bus_error*) { return set(call, 'u'); }
int setFlag(sd_bus_message* call, void*, sd_bus_error*) { return set(call, 'b'); }

const sd_bus_vtable kTestTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("SetNumber", "ssu", "", setNumber, 0),
    SD_BUS_METHOD("SetFlag", "ssb", "", setFlag, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS_ADDRESS\n", argv[0]);
        return 2;
    }
    // Both interfaces sit on the same object path. The null slot arguments leave the registrations
    // to the bus connection, which drops them when it ends.
    return tandrel::testing::serveOnBus(argv[1], "org.freedesktop.portal.Desktop", [](sd_bus* bus, sd_event*) {
        int r = sd_bus_add_object_vtable(bus, nullptr, kPath, "org.freedesktop.portal.Settings", kVtable, nullptr);
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus, nullptr, kPath, "com.quillmarsh.Tandrel.Test.SettingsPortal",
                                         kTestTable, nullptr);
        return r;
    });
}
