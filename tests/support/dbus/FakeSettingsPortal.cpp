/*
 * Starts the fake settings portal and changes its settings through blocking calls on its test
 * interface. A setter returns true once the program has replied, and false if the call gave no
 * reply.
 */
#include "tests/support/dbus/FakeSettingsPortal.h"
#include "tests/support/TreePath.h"

#include <gtest/gtest.h>

namespace tandrel::testing {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kTest = "com.quillmarsh.Tandrel.Test.SettingsPortal";

} // namespace

FakeSettingsPortal::FakeSettingsPortal(const PrivateBus& bus)
    : FakeBusService(bus, { tandrel::test::treePath(TANDREL_FAKE_SETTINGS_PORTAL_PATH), bus.address() }, kName)
{
    // Non-fatal, as a constructor cannot stop the test: the object still exists, and the test runs
    // on with the failure recorded.
    if (!isReady())
        ADD_FAILURE() << "the fake settings portal did not start: " << error();
}

bool FakeSettingsPortal::setNumber(const std::string& nameSpace, const std::string& key, std::uint32_t value)
{
    sd_bus_message* reply = client().call(kName, kPath, kTest, "SetNumber", "ssu", nameSpace.c_str(), key.c_str(), value);
    sd_bus_message_unref(reply);
    return reply != nullptr;
}

bool FakeSettingsPortal::setFlag(const std::string& nameSpace, const std::string& key, bool value)
{
    // sd-bus takes a `b` argument as an int.
    sd_bus_message* reply =
        client().call(kName, kPath, kTest, "SetFlag", "ssb", nameSpace.c_str(), key.c_str(), static_cast<int>(value));
    sd_bus_message_unref(reply);
    return reply != nullptr;
}

} // namespace tandrel::testing
