/*
 * Spawns a program, reads its output by lines and ends it by pid. `pid_` is the shared state:
 * positive while there is a process to end and reap, -1 otherwise, which makes a repeated `stop`
 * harmless. `readLine` keeps what it has read beyond a line in `buffered_` for the next call.
 * `findProgram` supplies the full path the constructor needs, since posix_spawn does not search
 * $PATH.
 */
#include "tests/support/dbus/TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel::testing {

TestProcess::TestProcess(std::vector<std::string> argv, bool captureOutput)
{
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends from leaking into spawned programs; the copy that dup2 makes
    // as standard output does not carry the flag.
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> arguments;
    for (auto& argument : argv)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or `readLine` would never see the end of the output
    // after the child exits.
    if (captureOutput) {
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
    }
    // posix_spawn returns the error number instead of setting errno, and may leave the pid
    // unspecified.
    if (spawned != 0) {
        pid_ = -1;
        error_ = argv[0] + ": " + std::strerror(spawned);
    }
}

TestProcess::~TestProcess()
{
    stop();
    if (output_ >= 0)
        ::close(output_);
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds limit)
{
    // One deadline for the whole call, so output that arrives in small pieces does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer comes first: after "a\nb\n" arrives in one read, this call returns "a" and
        // the next returns "b" without polling.
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd waiting{output_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the time left decides.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[256];
        const ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(count));
    }
}

int TestProcess::stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    pid_t ended = 0;
    // waitpid gives 0 while the process still runs, so this polls every 5 ms for up to two
    // seconds.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this wait may block; it also reaps the process.
        ended = ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (ended < 0)
        return -1;
    // Follows the shell's convention: ended by SIGTERM (15) gives 143, by SIGKILL (9) 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::string> findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // The system folders come last, so $PATH wins. An unset $PATH leaves an empty first entry,
    // which is skipped below.
    std::string folders = std::string(path ? path : "") + ":/usr/bin:/bin:/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto colon = folders.find(':', start);
        const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::nullopt;
}

} // namespace tandrel::testing
