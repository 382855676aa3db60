/*
 * Turns the KEY=VALUE file that a running lab leaves in its state directory into a NetworkLab
 * value, and acts on the lab through that value. fromEnvironment() finds the directory and hands
 * it to fromStateDirectory(), which returns either a checked lab or an error that explains itself.
 * From then on the value map stays as read: enter() takes the namespace path and the bus address
 * from it, and the receiver commands take the script's path from it, run the script as a child
 * process and wait for its exit.
 */
#include "tests/lab/support/NetworkLab.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tandrel::lab {

namespace {

constexpr std::string_view kDomain = "NetworkLab";

Error labError(std::string message)
{
    return Error { std::string(kDomain), -1, std::move(message) };
}

std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the whole text or nothing: the parse must stop at the very end and the number must fit 16
// bits. "5000x", "70000" and an empty text all give 0, which fromStateDirectory() treats as a
// missing RTSP port.
std::uint16_t parsePort(const std::string& text)
{
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return (ec == std::errc() && end == text.data() + text.size() && value <= 65535) ? static_cast<std::uint16_t>(value)
                                                                                     : 0;
}

} // namespace

Result<NetworkLab> NetworkLab::fromStateDirectory(const std::filesystem::path& directory)
{
    std::ifstream env(directory / "lab.env");
    if (!env) {
        auto reason = readWholeFile(directory / "unavailable");
        // Trailing newlines go first, so a file that is missing, empty or holds only newlines
        // counts as no reason and the hint on starting the lab is returned instead.
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        if (!reason.empty())
            return labError("the network lab cannot run here: " + reason);
        return labError("the network lab is not up in " + directory.string()
            + " (ctest starts it; by hand, as root: tests/lab/netlab up --state " + directory.string() + ")");
    }

    NetworkLab lab;
    lab.stateDirectory_ = directory;
    for (std::string line; std::getline(env, line);) {
        // Splits at the first '=' only, since a value may hold more of them, as a D-Bus address
        // does: A=unix:path=/x gives A the value unix:path=/x. Of two lines with the same key,
        // emplace keeps the first.
        auto equals = line.find('=');
        if (equals != std::string::npos)
            lab.values_.emplace(line.substr(0, equals), line.substr(equals + 1));
    }

    // Stays 0 when RECEIVERS is absent or not a number, which the check below rejects.
    int count = 0;
    const auto receiversText = lab.value("RECEIVERS");
    std::from_chars(receiversText.data(), receiversText.data() + receiversText.size(), count);
    if (count <= 0 || lab.value("NETNS_PATH").empty() || lab.value("NETLAB").empty())
        return labError("lab.env in " + directory.string() + " is incomplete");
    for (int index = 1; index <= count; ++index) {
        auto field = [&](std::string_view key) {
            return lab.value("RECEIVER_" + std::to_string(index) + "_" + std::string(key));
        };
        LabReceiver receiver { index, field("NAME"), field("ADDRESS"), parsePort(field("PORT")),
            parsePort(field("UDP_PORT_BASE")), field("INTERFACE"), field("HWADDR"), field("SERVICE"), field("ID"),
            field("PCM"), field("LOG") };
        if (receiver.address.empty() || receiver.port == 0 || receiver.id.empty())
            return labError("lab.env in " + directory.string() + " lacks receiver " + std::to_string(index));
        lab.receivers_.push_back(std::move(receiver));
    }
    return lab;
}

Result<NetworkLab> NetworkLab::fromEnvironment()
{
    const char* directory = std::getenv(kStateVariable);
    if (!directory || !*directory)
        return labError(std::string(kStateVariable)
            + " is not set: run the lab tests through ctest, or set it to the state dir of `tests/lab/netlab up`");
    return fromStateDirectory(directory);
}

Status NetworkLab::enter() const
{
    const auto path = value("NETNS_PATH");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return labError("cannot open " + path + ": " + std::strerror(errno));
    const int result = ::setns(fd, CLONE_NEWNET);
    // Saved at once, because close() may overwrite errno before the message is built.
    const int setnsErrno = errno;
    ::close(fd);
    if (result != 0)
        return labError("cannot enter the lab's network namespace: " + std::string(std::strerror(setnsErrno)));
    // Clients of Avahi and D-Bus reach the lab's own bus, never the machine's.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", value("DBUS_SYSTEM_BUS_ADDRESS").c_str(), 1);
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    return {};
}

Status NetworkLab::stopReceiver(int index) const
{
    return runNetlab({ "stop-receiver", std::to_string(index) });
}

Status NetworkLab::loseReceiver(int index) const
{
    return runNetlab({ "lose-receiver", std::to_string(index) });
}

Status NetworkLab::startReceiver(int index) const
{
    return runNetlab({ "start-receiver", std::to_string(index) });
}

std::string NetworkLab::value(std::string_view key) const
{
    auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

Status NetworkLab::runNetlab(const std::vector<std::string>& arguments) const
{
    // argv will point into these strings, so they must not change or go away before the spawn.
    std::vector<std::string> words { value("NETLAB"), "--state", stateDirectory_.string() };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno. It does not search PATH, so
    // NETLAB has to be a usable path.
    if (int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0)
        return labError("cannot run " + words[0] + ": " + std::strerror(error));
    int status = 0;
    // A signal can interrupt the wait; trying again gets the child's real exit status and reaps
    // it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A script killed by a signal fails here just like one with a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return labError("netlab " + arguments.front() + " failed (see " + stateDirectory_.string() + ")");
    return {};
}

} // namespace tandrel::lab
