/*
 * Reports this machine's names and addresses, and keeps the identity that is in force for the
 * process. Callers start at current(), which hands out the override if one is set and otherwise
 * one shared system instance; one mutex guards that choice. The system instance stores only the
 * path of its machine-info file and asks the operating system again on each call, so answers
 * follow network and name changes. Both address lists share one walk over the interface list, and
 * the computer name goes through a small parser of shell-style assignments.
 */
#include "core/HostIdentity.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace tandrel {

namespace {

std::mutex gCurrentLock;
std::shared_ptr<const HostIdentity> gOverride; // null: the real machine; guarded by gCurrentLock

// Calls `visit` for every entry of the interface list that has an address; false when the list
// cannot be read.
template <class Visit>
bool forEachInterfaceAddress(Visit&& visit)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    // Frees the list on every way out, including when `visit` throws, as an insertion into a set
    // may.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr)
            visit(*entry->ifa_addr);
    }
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// One value of a shell-style assignment: double quotes with backslash escapes of \ " ` $, single
// quotes taken literally, backslash escapes outside quotes, trailing unquoted blanks dropped.
std::string parseAssignedValue(std::string_view raw)
{
    std::string value;
    std::size_t kept = 0; // length of `value` without its trailing unquoted blanks
    std::size_t i = 0;
    while (i < raw.size() && isBlank(raw[i]))
        ++i;
    while (i < raw.size()) {
        char c = raw[i++];
        if (c == '"') {
            while (i < raw.size() && raw[i] != '"') {
                char q = raw[i++];
                if (q == '\\' && i < raw.size()) {
                    char escaped = raw[i++];
                    // Inside double quotes a backslash disappears only before the four characters
                    // that need it: \" gives a quote, while \n stays a backslash followed by n.
                    if (std::string_view("\"\\`$").find(escaped) == std::string_view::npos)
                        value += '\\';
                    q = escaped;
                }
                value += q;
            }
            ++i; // closing quote; an unterminated value keeps what it has
            kept = value.size();
        } else if (c == '\'') {
            while (i < raw.size() && raw[i] != '\'')
                value += raw[i++];
            ++i;
            kept = value.size();
        } else if (c == '\\' && i < raw.size()) {
            // An escaped blank counts as kept text, so it survives the final cut. A backslash that
            // ends the input has nothing to escape and is copied by the branch below.
            value += raw[i++];
            kept = value.size();
        } else {
            value += c;
            if (!isBlank(c))
                kept = value.size();
        }
    }
    // For "a b " in double quotes followed by two blanks, the closing quote sets `kept` to 4, the
    // blanks grow `value` to 6, and the cut returns it to 4: the quoted blank stays, the outer
    // ones go.
    value.resize(kept);
    return value;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::shared_ptr<const HostIdentity> HostIdentity::current()
{
    static const auto system = std::make_shared<const SystemHostIdentity>();
    std::lock_guard guard(gCurrentLock);
    // The returned copy shares ownership, so a caller may go on using an identity after its
    // override has ended.
    return gOverride ? gOverride : system;
}

HostIdentity::Override::Override(std::shared_ptr<const HostIdentity> identity)
{
    std::lock_guard guard(gCurrentLock);
    // `previous_` is null when no override was in force, and putting null back brings the real
    // machine back.
    previous_ = std::exchange(gOverride, std::move(identity));
}

HostIdentity::Override::~Override()
{
    std::lock_guard guard(gCurrentLock);
    // With A created before B, B holds A's identity. Destroying A first would drop B's identity
    // while B lives, and B's end would then put A's back in force.
    gOverride = std::move(previous_);
}

SystemHostIdentity::SystemHostIdentity(std::filesystem::path machineInfoPath)
    : machineInfoPath_(std::move(machineInfoPath))
{
}

std::set<std::string> SystemHostIdentity::interfaceIPv4Addresses() const
{
    std::set<std::string> addresses;
    forEachInterfaceAddress([&](const sockaddr& address) {
        if (address.sa_family != AF_INET)
            return;
        std::array<char, NI_MAXHOST> host{};
        // NI_NUMERICHOST formats the address without a name lookup, so this does not wait on DNS.
        // An address that cannot be formatted is left out.
        if (getnameinfo(&address, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) == 0
            && host[0] != '\0')
            addresses.insert(host.data());
    });
    return addresses;
}

std::set<std::string> SystemHostIdentity::hardwareAddresses() const
{
    std::set<std::string> addresses;
    forEachInterfaceAddress([&](const sockaddr& address) {
        if (address.sa_family != AF_PACKET)
            return;
        const auto& link = reinterpret_cast<const sockaddr_ll&>(address);
        // The reported length can exceed the bytes that sockaddr_ll holds, so it is clamped before
        // the span is built. Such a longer address is then refused by hardwareAddressText for not
        // being 6 bytes.
        std::size_t length = std::min<std::size_t>(link.sll_halen, sizeof(link.sll_addr));
        if (auto text = hardwareAddressText({link.sll_addr, length}))
            addresses.insert(std::move(*text));
    });
    return addresses;
}

std::string SystemHostIdentity::networkHostName() const
{
    std::array<char, HOST_NAME_MAX + 1> name{};
    // The last byte is withheld from gethostname and stays zero, so the text is terminated even if
    // the name was truncated.
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

std::optional<std::string> SystemHostIdentity::computerName() const
{
    std::ifstream file(machineInfoPath_, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return prettyHostName(text);
}

std::optional<std::string> SystemHostIdentity::hardwareAddressText(std::span<const unsigned char> bytes)
{
    // The loopback interface reports six zero bytes; accepting them would give unrelated machines
    // a common address.
    if (bytes.size() != 6 || std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }))
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

std::optional<std::string> SystemHostIdentity::prettyHostName(std::string_view machineInfo)
{
    std::optional<std::string> name;
    while (!machineInfo.empty()) {
        std::size_t end = machineInfo.find('\n');
        std::string_view line = machineInfo.substr(0, end);
        // The last line may lack a newline. Adding 1 to npos would wrap to 0, remove nothing and
        // loop forever, hence the separate case.
        machineInfo.remove_prefix(end == std::string_view::npos ? machineInfo.size() : end + 1);

        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || line.front() == ';' || equals == std::string_view::npos)
            continue;
        // Blanks around the key are tolerated. A later empty assignment replaces an earlier name
        // too, and the result is then nullopt.
        if (trimBlanks(line.substr(0, equals)) == "PRETTY_HOSTNAME")
            name = parseAssignedValue(line.substr(equals + 1)); // the last assignment wins
    }
    if (name && name->empty())
        return std::nullopt;
    return name;
}

} // namespace tandrel
