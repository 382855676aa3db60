/*
 * Runs a dbus-daemon on a configuration, a socket and service files written to a fresh temporary
 * folder. The constructor goes step by step, and a missing program, folder, process or address
 * ends it early with the reason in `skipReason_`; the address is stored last. Clients then connect
 * by that address, as `waitForName` does with a short-lived client of its own. The daemon has to
 * end before its folder is removed.
 */
#include "tests/support/dbus/PrivateBus.h"

#include "tests/support/Eventually.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tandrel::testing {

namespace {

std::string busConfiguration(const std::string& socketPath, const std::string& serviceFolder)
{
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socketPath + R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" + serviceFolder + R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

} // namespace

PrivateBus::PrivateBus(std::vector<std::string> failingActivations)
{
    const auto daemon = findProgram("dbus-daemon");
    if (!daemon) {
        skipReason_ = "dbus-daemon is not installed";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-dbus-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    // `directory_` is set only on success, and while it is empty the destructor removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        skipReason_ = "no temporary folder for the bus";
        return;
    }
    directory_ = pattern;
    const std::string configPath = directory_ + "/bus.conf";
    const std::string serviceFolder = directory_ + "/services";
    std::filesystem::create_directory(serviceFolder);
    // /bin/false exits at once without taking the name, so the daemon can find the service but its
    // activation fails.
    for (const auto& name : failingActivations)
        std::ofstream(serviceFolder + "/" + name + ".service") << "[D-BUS Service]\nName=" << name << "\nExec=/bin/false\n";
    std::ofstream(configPath) << busConfiguration(directory_ + "/bus", serviceFolder);

    // With --nofork the spawned pid stays the daemon's own, which `stop` needs. --print-address
    // writes to standard output, captured here for `readLine`.
    daemon_ = std::make_unique<TestProcess>(
        std::vector<std::string>{*daemon, "--config-file=" + configPath, "--nofork", "--print-address"}, true);
    if (!daemon_->started()) {
        skipReason_ = "dbus-daemon did not start: " + daemon_->error();
        return;
    }
    const auto address = daemon_->readLine(std::chrono::seconds(10));
    if (!address || address->empty()) {
        skipReason_ = "dbus-daemon printed no address";
        daemon_->stop();
        return;
    }
    address_ = *address;
}

PrivateBus::~PrivateBus()
{
    daemon_.reset();
    if (!directory_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

bool PrivateBus::waitForName(const std::string& name, std::chrono::milliseconds limit) const
{
    TestBusClient client(address_);
    // Asks the daemon again until the name is owned or the limit has passed. A failed call gives a
    // null reply and counts as not owned yet; without a connection the answer is false at once.
    return client.connected() && eventually([&] {
        sd_bus_message* reply = client.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", "s", name.c_str());
        int owned = 0;
        const bool read = reply && sd_bus_message_read(reply, "b", &owned) >= 0;
        sd_bus_message_unref(reply);
        return read && owned;
    }, limit);
}

void PrivateBus::stop()
{
    // `daemon_` stays in place: the destructor's second stop finds no pid and does nothing.
    if (daemon_)
        daemon_->stop();
}

TestBusClient::TestBusClient(const std::string& address)
{
    if (sd_bus_new(&bus_) < 0)
        return;
    // Address and client mode must be set before the start; client mode makes sd-bus say Hello to
    // the daemon. On failure the unref returns null, which `connected()` reports.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        bus_ = sd_bus_unref(bus_);
}

TestBusClient::~TestBusClient()
{
    if (bus_)
        sd_bus_flush_close_unref(bus_);
}

} // namespace tandrel::testing
