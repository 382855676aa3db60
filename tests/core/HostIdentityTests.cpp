/*
 * Checks what the host reports about itself, from parsing up to the real machine. The static
 * helpers get literal input, computerName() reads a file in a scratch directory, and the real name
 * and address lists are compared with /proc and /sys. The last test covers the identity in force
 * for the whole process, which an Override replaces for as long as it lives.
 */
#include "core/HostIdentity.h"
#include "tests/support/FakeHostIdentity.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tandrel {
namespace {

using testing::FakeHostIdentity;

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, because the iterator then starts at the end;
// callers look at the content, not at an error.
std::string readFile(const fs::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A private directory removed with the fixture.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        // mkdtemp() writes the chosen name over the X's, so it needs a modifiable string of its
        // own.
        std::string pattern = (fs::temp_directory_path() / "tandrel-host-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDirectory() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(SystemHostIdentityTest, HardwareAddressTextTakesOnlyNonZeroSixByteAddresses)
{
    struct Case {
        std::vector<unsigned char> bytes;
        std::optional<std::string> expected;
    };
    // The text is upper-case hex without separators, two digits a byte, leading zeros kept. Four
    // and eight bytes are refused rather than padded or cut.
    const Case cases[] = {
        {{0x0A, 0x1B, 0x2C, 0xD3, 0xE4, 0xFF}, "0A1B2CD3E4FF"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "000000000001"},
        {{0, 0, 0, 0, 0, 0}, std::nullopt},
        {{0x0A, 0x1B, 0x2C, 0xD3}, std::nullopt},
        {{0x0A, 0x1B, 0x2C, 0xD3, 0xE4, 0xFF, 0x01, 0x02}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemHostIdentity::hardwareAddressText(c.bytes), c.expected) << c.bytes.size();
}

TEST(SystemHostIdentityTest, PrettyHostNameReadsShellStyleAssignments)
{
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Bureau de Léa\"\nICON_NAME=computer-laptop\n", "Bureau de Léa"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME=Atelier\n", "Atelier"},
        {"PRETTY_HOSTNAME='Jean''s Mac'", "Jeans Mac"},
        {"PRETTY_HOSTNAME=\"Le \\\"Grand\\\" Mac \\\\ \\n\"", "Le \"Grand\" Mac \\ \\n"},
        {"PRETTY_HOSTNAME=Mac\\ de\\ Léa   \r\n", "Mac de Léa"},
        {"  PRETTY_HOSTNAME = \"  spaced  \"  ", "  spaced  "},
        {"PRETTY_HOSTNAME=\"unterminated", "unterminated"},
        {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second", "Second"},
        {"# PRETTY_HOSTNAME=commented\n; PRETTY_HOSTNAME=also\n", std::nullopt},
        {"PRETTY_HOSTNAMES=other key\nXPRETTY_HOSTNAME=x", std::nullopt},
        {"PRETTY_HOSTNAME=\"\"", std::nullopt},
        {"PRETTY_HOSTNAME", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemHostIdentity::prettyHostName(c.text), c.expected) << c.text;
}

TEST(SystemHostIdentityTest, ComputerNameComesFromTheMachineInfoFileWhenPresent)
{
    ScratchDirectory scratch;
    fs::path machineInfo = scratch.path() / "machine-info";
    SystemHostIdentity identity(machineInfo);
    EXPECT_EQ(identity.computerName(), std::nullopt);

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next read. The same identity object must now find it, so an earlier miss may not be
    // remembered.
    std::ofstream(machineInfo) << "PRETTY_HOSTNAME=\"Bureau de Léa\"\n";
    EXPECT_EQ(identity.computerName(), "Bureau de Léa");
}

// The lists of the real machine, checked against what the kernel shows elsewhere.
TEST(SystemHostIdentityTest, RealListsAgreeWithTheKernel)
{
    SystemHostIdentity identity;

    std::string kernelHostName = readFile("/proc/sys/kernel/hostname");
    if (!kernelHostName.empty() && kernelHostName.back() == '\n')
        kernelHostName.pop_back();
    EXPECT_EQ(identity.networkHostName(), kernelHostName);

    for (const auto& address : identity.interfaceIPv4Addresses()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    }

    // Comes after the name and IPv4 checks, so those still run where this directory is absent.
    if (!fs::is_directory("/sys/class/net"))
        GTEST_SKIP() << "no /sys/class/net to compare hardware addresses with";
    std::set<std::string> expected;
    for (const auto& interface : fs::directory_iterator("/sys/class/net")) {
        std::string text = readFile(interface.path() / "address"); // "0a:1b:2c:3d:4e:5f\n"
        std::string hex;
        for (char c : text) {
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // Six digit pairs, five colons and the line break make 12 + 5 + 1 = 18 characters. Longer
        // hardware addresses and all-zero ones drop out here, as they do in hardwareAddressText().
        if (text.size() == 18 && hex.size() == 12 && hex != "000000000000")
            expected.insert(hex);
    }
    EXPECT_EQ(identity.hardwareAddresses(), expected);
}

TEST(HostIdentityTest, OverridesNestAndRestore)
{
    auto real = HostIdentity::current();
    EXPECT_NE(dynamic_cast<const SystemHostIdentity*>(real.get()), nullptr);

    auto first = std::make_shared<FakeHostIdentity>(FakeHostIdentity::Facts{.hostName = "first"});
    auto second = std::make_shared<FakeHostIdentity>(FakeHostIdentity::Facts{.hostName = "second"});
    {
        HostIdentity::Override outer(first);
        EXPECT_EQ(HostIdentity::current()->networkHostName(), "first");
        {
            HostIdentity::Override inner(second);
            EXPECT_EQ(HostIdentity::current()->networkHostName(), "second");
        }
        EXPECT_EQ(HostIdentity::current()->networkHostName(), "first");
        // Changes the object already in force: current() must show the new facts without another
        // Override.
        first->setFacts({.hostName = "changed", .computerName = "Atelier"});
        EXPECT_EQ(HostIdentity::current()->networkHostName(), "changed");
        EXPECT_EQ(HostIdentity::current()->computerName(), "Atelier");
    }
    // Compares pointers, so the very object from the start must be back, not an equal one.
    EXPECT_EQ(HostIdentity::current(), real);
}

} // namespace
} // namespace tandrel
