// A stand-in for the desktop's settings portal on a private bus, for the appearance tests:
//   tandrel_fake_settings_portal BUS_ADDRESS
// Serves org.freedesktop.portal.Settings.Read on /org/freedesktop/portal/desktop under the name
// org.freedesktop.portal.Desktop and answers like the real portal: a variant inside a variant,
// or org.freedesktop.portal.Error.NotFound for a key it has no value for. Writes "ready" once it
// owns the name. Commands on standard input, one a line, each acknowledged with "ok":
//   set NAMESPACE KEY u NUMBER | set NAMESPACE KEY b true|false
// stores the value and emits SettingChanged.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

struct Value {
    char type = 'u';
    std::uint32_t number = 0;
};

std::map<std::pair<std::string, std::string>, Value> settings;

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
    if (int r = sd_bus_message_read(call, "ss", &nameSpace, &key); r < 0)
        return r;
    const auto found = settings.find({ nameSpace, key });
    if (found == settings.end())
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'v', "v");
    if (r >= 0)
        r = appendValue(reply, found->second);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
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

bool handleCommand(sd_bus* bus, const std::string& line)
{
    std::istringstream words(line);
    std::string verb, nameSpace, key, type, text;
    words >> verb >> nameSpace >> key >> type >> text;
    if (verb != "set" || (type != "u" && type != "b"))
        return false;
    Value value { type[0], type == "b" ? std::uint32_t(text == "true") : std::uint32_t(std::stoul(text)) };
    settings[{ nameSpace, key }] = value;
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(bus, &signal, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged");
    if (r >= 0)
        r = sd_bus_message_append(signal, "ss", nameSpace.c_str(), key.c_str());
    if (r >= 0)
        r = appendValue(signal, value);
    if (r >= 0)
        r = sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
    return r >= 0 && sd_bus_flush(bus) >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS_ADDRESS\n", argv[0]);
        return 2;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, argv[1]);
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.Settings", kVtable, nullptr);
    if (r >= 0)
        r = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
    if (r < 0) {
        std::fprintf(stderr, "fake portal: %s\n", std::strerror(-r));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string pending;
    for (;;) {
        while ((r = sd_bus_process(bus, nullptr)) > 0) { }
        if (r < 0)
            return 1;
        pollfd fds[2] = { { STDIN_FILENO, POLLIN, 0 }, { sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0 } };
        if (::poll(fds, 2, -1) < 0)
            return 1;
        if (fds[0].revents == 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0)
            return 0; // the test closed our input: done
        pending.append(chunk, std::size_t(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const bool done = handleCommand(bus, pending.substr(0, end));
            pending.erase(0, end + 1);
            std::printf(done ? "ok\n" : "error\n");
            std::fflush(stdout);
        }
    }
}
