/*
 * Starts the fake notification server with the flags of the chosen behaviour and reads its records
 * back over the bus. Each query copies the whole list from the program, and waiting repeats that
 * query, so records add up over a test and are not used up by reading.
 */
#include "tests/support/dbus/FakeNotificationServer.h"

#include "tests/support/Eventually.h"
#include "tests/support/TreePath.h"

namespace tandrel::testing {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kTest = "com.quillmarsh.Tandrel.Test.Notifications";

std::vector<std::string> programArguments(const PrivateBus& bus, FakeNotificationServer::Behaviour behaviour)
{
    std::vector<std::string> argv { tandrel::test::treePath(TANDREL_FAKE_NOTIFICATIONS_PATH), bus.address() };
    if (behaviour == FakeNotificationServer::Behaviour::wrongSignature)
        argv.push_back("--wrong-signature");
    if (behaviour == FakeNotificationServer::Behaviour::holdAnswers)
        argv.push_back("--hold");
    return argv;
}

} // namespace

FakeNotificationServer::FakeNotificationServer(const PrivateBus& bus, Behaviour behaviour)
    : FakeBusService(bus, programArguments(bus, behaviour), kName)
{
}

// An empty result means no Notify yet or a failed call; the two look the same.
std::vector<nlohmann::json> FakeNotificationServer::calls()
{
    std::vector<nlohmann::json> calls;
    sd_bus_message* reply = client().call(kName, kPath, kTest, "Calls", "");
    char** texts = nullptr;
    // sd-bus allocates the array and each string in it, so both are freed here, the strings first.
    if (reply && sd_bus_message_read_strv(reply, &texts) >= 0) {
        for (char** text = texts; text && *text; ++text) {
            calls.push_back(nlohmann::json::parse(*text));
            std::free(*text);
        }
        std::free(texts);
    }
    sd_bus_message_unref(reply);
    return calls;
}

// Also true with more calls than `count`, so it does not prove an exact number.
bool FakeNotificationServer::waitForCalls(std::size_t count, std::chrono::milliseconds limit)
{
    return eventually([&] { return calls().size() >= count; }, limit);
}

std::optional<std::uint32_t> FakeNotificationServer::releaseHeld()
{
    sd_bus_message* reply = client().call(kName, kPath, kTest, "ReleaseHeld", "");
    std::uint32_t count = 0;
    const bool read = reply && sd_bus_message_read(reply, "u", &count) >= 0;
    sd_bus_message_unref(reply);
    return read ? std::optional(count) : std::nullopt;
}

} // namespace tandrel::testing
