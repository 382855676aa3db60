// The logger's real outputs: standard output and syslog(3). glibc's syslog always sends to the
// socket /dev/log, so a child process takes a private mount namespace with its own /dev and reads
// what arrives there (root only; skipped elsewhere).
#include "core/DiagnosticLogger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// Exit codes of the child that mean "this machine cannot host the test".
constexpr int kNoNamespace = 40;
constexpr int kSetupFailed = 41;

// What the child saw: everything written to its standard output, then each syslog datagram.
struct Captured {
    std::string console;
    std::vector<std::string> systemLog;
};

void writeRecord(int fd, const std::string& text)
{
    const auto size = static_cast<std::uint32_t>(text.size());
    if (::write(fd, &size, sizeof size) != static_cast<ssize_t>(sizeof size)
        || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ::_exit(kSetupFailed);
}

std::vector<std::string> readRecords(int fd)
{
    std::string all;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<std::size_t>(count));
    std::vector<std::string> records;
    for (std::size_t offset = 0; offset + sizeof(std::uint32_t) <= all.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, all.data() + offset, sizeof size);
        offset += sizeof size;
        records.push_back(all.substr(offset, size));
        offset += size;
    }
    return records;
}

// In the child: a private /dev holding only the log socket and the devices the process may open.
int bindPrivateDevLog()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return -kNoNamespace;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return -kNoNamespace;
    const char* kept[] = { "null", "zero", "random", "urandom" };
    int keptFds[std::size(kept)];
    for (std::size_t i = 0; i < std::size(kept); ++i)
        keptFds[i] = ::open(("/dev/" + std::string(kept[i])).c_str(), O_PATH | O_CLOEXEC);
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return -kNoNamespace;
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        const std::string target = "/dev/" + std::string(kept[i]);
        const std::string source = "/proc/self/fd/" + std::to_string(keptFds[i]);
        const int placeholder = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (keptFds[i] < 0 || placeholder < 0
            || ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return -kSetupFailed;
        ::close(placeholder);
    }

    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -kSetupFailed;
    return socket;
}

// Runs in the child; never returns.
[[noreturn]] void logThroughTheStandardSink(int resultFd)
{
    const int logSocket = bindPrivateDevLog();
    if (logSocket < 0)
        ::_exit(-logSocket);
    int console[2];
    if (::pipe2(console, O_NONBLOCK) != 0)
        ::_exit(kSetupFailed);
    std::fflush(stdout);
    if (::dup2(console[1], STDOUT_FILENO) < 0)
        ::_exit(kSetupFailed);

    // A connection the parent may have made to the machine's own log must not be reused.
    ::closelog();
    DiagnosticLogger& logger = DiagnosticLogger::shared();
    logger.setSink(nullptr);
    logger.log(LogCategory::raop, "Connexion établie", false);
    logger.log(LogCategory::discovery, "Résolution impossible", true);

    // Nothing is flushed for the line here: what the pipe holds was flushed by log() itself.
    std::string written;
    char buffer[4096];
    for (ssize_t count; (count = ::read(console[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(count));
    writeRecord(resultFd, written);
    for (ssize_t count; (count = ::recv(logSocket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        writeRecord(resultFd, std::string(buffer, static_cast<std::size_t>(count)));
    ::_exit(0);
}

TEST(StandardLogSinkTest, ConsoleLinesAreFlushedAndSyslogHasTheIdentAndTheTwoLevels)
{
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        logThroughTheStandardSink(result[1]);
    }
    ::close(result[1]);
    const auto records = readRecords(result[0]);
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_FALSE(records.empty());

    const std::string time = R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] )";
    EXPECT_TRUE(std::regex_match(records[0],
        std::regex(
            time + "\\[RAOP\\] \u25B8 Connexion établie\n" + time + "\\[mDNS\\] \u274C Résolution impossible\n")))
        << records[0];

    // "<facility * 8 + level>timestamp ident[pid]: Engine [category] message": user facility, info
    // then error; the logger's own category beside the ident, as the system log files it.
    const std::string ident = "com\\.quillmarsh\\.Tandrel\\[" + std::to_string(child) + "\\]: Engine ";
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(std::regex_match(records[1], std::regex("<14>.*" + ident + "\\[RAOP\\] Connexion établie")))
        << records[1];
    EXPECT_TRUE(std::regex_match(records[2], std::regex("<11>.*" + ident + "\\[mDNS\\] Résolution impossible")))
        << records[2];
}

} // namespace
} // namespace tandrel
