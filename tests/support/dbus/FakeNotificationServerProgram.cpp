// A stand-in for the desktop's notification server on a private bus: answers Notify,
// GetServerInformation and GetCapabilities, and records every Notify for the test, which reads
// them as JSON through its test interface.
//
//     tandrel_fake_notifications ADDRESS [--wrong-signature] [--hold]
//
// --wrong-signature answers Notify with a string instead of the id; --hold keeps Notify's answers
// back until the test calls ReleaseHeld.

#include "tests/support/dbus/FakeBusProgram.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";

// State shared by both interfaces and the filter. `held` pairs each unanswered Notify with the id
// it will get, and owns one reference to each message until `releaseHeld` drops it.
struct FakeServer {
    bool wrongSignature = false;
    bool hold = false;
    std::uint32_t lastID = 0;
    std::vector<std::string> calls; // JSON, one per Notify
    std::vector<std::pair<sd_bus_message*, std::uint32_t>> held;
};

// Reads one name and its variant into `hints`, from inside the dictionary entry that `notify`
// entered. The variant is entered with the signature found by peeking, and must be left again
// before the caller can leave the entry.
int readHint(sd_bus_message* message, nlohmann::json& hints)
{
    const char* name = nullptr;
    int result = sd_bus_message_read(message, "s", &name);
    char type = 0;
    const char* contents = nullptr;
    if (result >= 0)
        result = sd_bus_message_peek_type(message, &type, &contents);
    if (result >= 0)
        result = sd_bus_message_enter_container(message, 'v', contents);
    if (result < 0)
        return result;
    // A variant holds one complete type, so the first character tells the basic types apart; an
    // array or struct starts with `a` or `(` and falls to the default.
    switch (contents[0]) {
    case 's': {
        const char* text = nullptr;
        result = sd_bus_message_read(message, "s", &text);
        hints[name] = text ? text : "";
        break;
    }
    case 'i': {
        std::int32_t number = 0;
        result = sd_bus_message_read(message, "i", &number);
        hints[name] = number;
        break;
    }
    case 'b': {
        // sd-bus writes a boolean as an int, so a C++ bool would be too small.
        int flag = 0;
        result = sd_bus_message_read(message, "b", &flag);
        hints[name] = flag != 0;
        break;
    }
    case 'y': {
        std::uint8_t byte = 0;
        result = sd_bus_message_read(message, "y", &byte);
        hints[name] = byte;
        break;
    }
    default:
        // The value is stepped over, as the variant cannot be left with unread contents, and only
        // its type is kept: a hint of type `ay` is recorded as "?ay".
        result = sd_bus_message_skip(message, contents);
        hints[name] = std::string("?") + contents;
    }
    return result < 0 ? result : sd_bus_message_exit_container(message);
}

// Reads the arguments in signature order, records them as JSON, then answers in the way the flags
// ask. The record comes before the answer, so a held Notify already shows in `recordedCalls`.
int notify(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* server = static_cast<FakeServer*>(userdata);
    const char *appName, *icon, *summary, *body;
    std::uint32_t replacesID = 0;
    int result = sd_bus_message_read(message, "susss", &appName, &replacesID, &icon, &summary, &body);
    char** actions = nullptr;
    if (result >= 0)
        result = sd_bus_message_read_strv(message, &actions);
    nlohmann::json call = {{"app_name", appName}, {"replaces_id", replacesID}, {"app_icon", icon},
                           {"summary", summary}, {"body", body}, {"actions", nlohmann::json::array()},
                           {"hints", nlohmann::json::object()}};
    for (char** action = actions; action && *action; ++action) {
        call["actions"].push_back(*action);
        std::free(*action);
    }
    std::free(actions);
    if (result >= 0)
        result = sd_bus_message_enter_container(message, 'a', "{sv}");
    // Entering gives a positive number for an entry, 0 at the end of the array and a negative
    // number on error, so `result` is 0 after the loop when all hints were read.
    while (result >= 0 && (result = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        result = readHint(message, call["hints"]);
        if (result >= 0)
            result = sd_bus_message_exit_container(message);
    }
    if (result >= 0)
        result = sd_bus_message_exit_container(message);
    std::int32_t expireTimeout = 0;
    if (result >= 0)
        result = sd_bus_message_read(message, "i", &expireTimeout);
    if (result < 0)
        return result;
    call["expire_timeout"] = expireTimeout;
    server->calls.push_back(call.dump());

    // A replacement keeps its id, and a new notification takes the next one, from 1. Calls with
    // replaces_id 0, 0 and 1 get 1, 2 and 1, and `lastID` stays 2.
    const std::uint32_t id = replacesID != 0 ? replacesID : ++server->lastID;
    // Tested before `hold`, so with both flags the wrong answer goes out at once and nothing is
    // held.
    if (server->wrongSignature)
        return sd_bus_reply_method_return(message, "s", "not an id");
    if (server->hold) {
        // The extra reference keeps the call alive after this handler returns; the 1 tells sd-bus
        // that it is handled, though no reply was sent yet.
        server->held.emplace_back(sd_bus_message_ref(message), id);
        return 1;
    }
    return sd_bus_reply_method_return(message, "u", id);
}

// Returning 0 passes other messages on to the objects, while 1 stops a Notify here, so the table's
// `notify` does not record it a second time.
int answerNotifyWrongly(sd_bus_message* message, void* userdata, sd_bus_error* error)
{
    if (!sd_bus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify"))
        return 0;
    const int result = notify(message, userdata, error);
    return result < 0 ? result : 1;
}

int getServerInformation(sd_bus_message* message, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(message, "ssss", "FakeNotifications", "Tandrel tests", "1.0", "1.2");
}

int getCapabilities(sd_bus_message* message, void*, sd_bus_error*)
{
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(message, &reply);
    // The 3 is the number of strings that follow and must change with them.
    if (result >= 0)
        result = sd_bus_message_append(reply, "as", 3, "body", "sound", "x-canonical-private-synchronous");
    if (result >= 0)
        result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

// Builds the array piece by piece, as its length is known only at run time; with no calls recorded
// it is opened and closed empty, which is a valid reply.
int recordedCalls(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* server = static_cast<FakeServer*>(userdata);
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(message, &reply);
    if (result >= 0)
        result = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& call : server->calls) {
        if (result >= 0)
            result = sd_bus_message_append(reply, "s", call.c_str());
    }
    if (result >= 0)
        result = sd_bus_message_close_container(reply);
    if (result >= 0)
        result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int releaseHeld(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    auto* server = static_cast<FakeServer*>(userdata);
    const auto count = static_cast<std::uint32_t>(server->held.size());
    // Answers go out in the order the calls came, each followed by dropping the reference `notify`
    // took. A second ReleaseHeld with no new calls finds the list empty and replies 0.
    for (auto& [call, id] : server->held) {
        sd_bus_reply_method_return(call, "u", id);
        sd_bus_message_unref(call);
    }
    server->held.clear();
    return sd_bus_reply_method_return(message, "u", count);
}

const sd_bus_vtable kNotificationsTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", getServerInformation, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", getCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kTestTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Calls", "", "as", recordedCalls, 0),
    SD_BUS_METHOD("ReleaseHeld", "", "u", releaseHeld, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ADDRESS [--wrong-signature] [--hold]\n", argv[0]);
        return 2;
    }
    FakeServer server;
    for (int i = 2; i < argc; ++i) {
        server.wrongSignature |= std::string(argv[i]) == "--wrong-signature";
        server.hold |= std::string(argv[i]) == "--hold";
    }
    return tandrel::testing::serveOnBus(argv[1], "org.freedesktop.Notifications", [&](sd_bus* bus, sd_event*) {
        int result = sd_bus_add_object_vtable(bus, nullptr, kPath, "org.freedesktop.Notifications",
                                              kNotificationsTable, &server);
        // sd-bus holds a method's replies to its declared signature: the misbehaving server
        // answers Notify from a filter, which sees the call before the object does.
        if (result >= 0 && server.wrongSignature)
            result = sd_bus_add_filter(bus, nullptr, answerNotifyWrongly, &server);
        if (result >= 0)
            result = sd_bus_add_object_vtable(bus, nullptr, kPath, "com.quillmarsh.Tandrel.Test.Notifications",
                                              kTestTable, &server);
        return result;
    });
}
