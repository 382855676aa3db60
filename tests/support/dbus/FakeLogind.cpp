/*
 * Starts the fake logind's program and turns a test's requests into blocking calls on its test
 * interface. Nothing is cached here: a query asks the program anew, and waiting is the same query
 * repeated until it matches.
 */
#include "tests/support/dbus/FakeLogind.h"

#include "tests/support/Eventually.h"
#include "tests/support/TreePath.h"

namespace tandrel::testing {

namespace {

constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kTest = "com.quillmarsh.Tandrel.Test.Logind";

} // namespace

FakeLogind::FakeLogind(const PrivateBus& bus, std::chrono::microseconds inhibitDelayMax)
    : FakeBusService(bus,
        { tandrel::test::treePath(TANDREL_FAKE_LOGIND_PATH), bus.address(), std::to_string(inhibitDelayMax.count()) },
        kName)
{
}

bool FakeLogind::emitPrepareForSleep(bool start)
{
    // sd-bus takes a `b` argument as an int.
    sd_bus_message* reply = client().call(kName, kPath, kTest, "EmitPrepareForSleep", "b", static_cast<int>(start));
    sd_bus_message_unref(reply);
    // Only compared with null here; the message itself is already released.
    return reply != nullptr;
}

std::optional<std::uint32_t> FakeLogind::heldInhibitors()
{
    sd_bus_message* reply = client().call(kName, kPath, kTest, "HeldInhibitors", "");
    std::uint32_t held = 0;
    const bool read = reply && sd_bus_message_read(reply, "u", &held) >= 0;
    sd_bus_message_unref(reply);
    return read ? std::optional(held) : std::nullopt;
}

// A failed call gives no value, which equals no `count`, not even 0, so polling goes on until
// `limit`.
bool FakeLogind::waitForHeldInhibitors(std::uint32_t count, std::chrono::milliseconds limit)
{
    return eventually([&] { return heldInhibitors() == count; }, limit);
}

std::optional<FakeLogind::InhibitCall> FakeLogind::lastInhibit()
{
    sd_bus_message* reply = client().call(kName, kPath, kTest, "LastInhibit", "");
    const char *what, *who, *why, *mode;
    std::uint32_t count = 0;
    const bool read = reply && sd_bus_message_read(reply, "ssssu", &what, &who, &why, &mode, &count) >= 0;
    std::optional<InhibitCall> call;
    // The strings read point into `reply`, so they are copied before the message is released.
    if (read)
        call = InhibitCall{what, who, why, mode, count};
    sd_bus_message_unref(reply);
    return call;
}

} // namespace tandrel::testing
