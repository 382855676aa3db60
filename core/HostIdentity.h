#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tandrel {

// What this machine is called and which addresses it has, as the speaker value needs to know
// whether a speaker is this very machine. An interface so that tests decide what "this machine"
// is. Implementations are safe to call from any thread.
class HostIdentity {
public:
    virtual ~HostIdentity() = default;

    // IPv4 addresses of the interfaces as numeric text ("192.168.1.20"); empty when the interface
    // list cannot be read.
    virtual std::set<std::string> interfaceIPv4Addresses() const = 0;
    // 6-byte hardware addresses of the interfaces as 12 upper-case hex digits ("A1B2C3D4E5F6"),
    // never the all-zero one; empty when the interface list cannot be read.
    virtual std::set<std::string> hardwareAddresses() const = 0;
    // The network host name, as the kernel reports it ("studio" or "studio.local").
    virtual std::string networkHostName() const = 0;
    // The user-visible computer name ("Bureau de Léa"); nullopt when the machine has none.
    virtual std::optional<std::string> computerName() const = 0;

    // The identity in force for the whole process: the real machine unless an Override is alive.
    // Any thread.
    static std::shared_ptr<const HostIdentity> current();

    // Puts `identity` in force while it lives, then restores the one it replaced. Overrides nest;
    // destroy them in reverse order of creation.
    class Override {
    public:
        explicit Override(std::shared_ptr<const HostIdentity> identity);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::shared_ptr<const HostIdentity> previous_;
    };
};

// The real machine: getifaddrs for both address lists (IPv4 entries and AF_PACKET link entries),
// gethostname, and PRETTY_HOSTNAME of the machine-info file for the computer name.
class SystemHostIdentity final : public HostIdentity {
public:
    explicit SystemHostIdentity(std::filesystem::path machineInfoPath = "/etc/machine-info");

    std::set<std::string> interfaceIPv4Addresses() const override;
    std::set<std::string> hardwareAddresses() const override;
    std::string networkHostName() const override;
    std::optional<std::string> computerName() const override;

    // "A1B2C3D4E5F6" for a 6-byte address; nullopt for any other length and for all zeros.
    static std::optional<std::string> hardwareAddressText(std::span<const unsigned char> bytes);
    // The PRETTY_HOSTNAME value of a machine-info text (shell-style KEY=VALUE lines, values
    // possibly quoted); nullopt when absent or empty.
    static std::optional<std::string> prettyHostName(std::string_view machineInfo);

private:
    std::filesystem::path machineInfoPath_;
};

} // namespace tandrel
