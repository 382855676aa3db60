#pragma once

#include "core/Result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::lab {

// One shairport-sync receiver of the lab, as tests/lab/netlab wrote it into lab.env.
struct LabReceiver {
    int index = 0; // 1-based, as netlab counts
    std::string name; // advertised name, e.g. "Tandrel Lab 1"
    std::string address; // IPv4 of its interface inside the namespace
    std::uint16_t port = 0; // RTSP
    std::uint16_t udpPortBase = 0;
    std::string interfaceName;
    std::string hardwareAddress; // "aa:bb:cc:dd:ee:ff" of its interface
    std::string serviceName; // the _raop._tcp instance as advertised: "<id>@<name>"
    std::string id; // the receiver id shairport-sync chose: 12 hex digits
    std::filesystem::path pcmPath; // what it plays: s16le, 44100 Hz, two slots
    std::filesystem::path logPath;
};

// A running network lab (tests/lab/netlab up), read from its state directory. A plain value;
// enter() changes the calling thread, the other members only read or run the netlab script.
class NetworkLab {
public:
    static constexpr const char* kStateVariable = "TANDREL_NETLAB_STATE";

    // Reads DIR/lab.env. The error says why the lab is not there: the reason netlab gave when it
    // could not start, or that it is not up.
    static Result<NetworkLab> fromStateDirectory(const std::filesystem::path& directory);
    // The state directory named by $TANDREL_NETLAB_STATE (ctest sets it for lab tests).
    static Result<NetworkLab> fromEnvironment();

    // Moves the calling thread into the lab's network namespace and sets the lab's D-Bus system
    // bus address and AVAHI_COMPAT_NOWARN. Threads started afterwards inherit the namespace;
    // threads that already run stay outside, so call it on the main thread before any other.
    Status enter() const;

    // Stops (by pid) or starts again receiver `index` through the netlab script; the receiver's
    // configuration, address and port stay the same.
    Status stopReceiver(int index) const;
    Status startReceiver(int index) const;
    // Takes receiver `index` off the network as a power cut would: new connections to its port are
    // dropped, then it is killed. A receiver that is only stopped closes its sessions a moment
    // before its port, and a sender that probes at once counts that as a takeover.
    Status loseReceiver(int index) const;

    const std::vector<LabReceiver>& receivers() const { return receivers_; }
    // 1-based, as netlab counts.
    const LabReceiver& receiver(int index) const { return receivers_.at(static_cast<std::size_t>(index - 1)); }
    const std::filesystem::path& stateDirectory() const { return stateDirectory_; }
    // Any lab.env value ("NETNS", "DBUS_SYSTEM_BUS_ADDRESS", ...); empty when absent.
    std::string value(std::string_view key) const;

private:
    Status runNetlab(const std::vector<std::string>& arguments) const;

    std::filesystem::path stateDirectory_;
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<LabReceiver> receivers_;
};

} // namespace tandrel::lab
