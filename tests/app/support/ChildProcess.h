#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tandrel::testing {

// A program the test starts with its own environment, its output in files; killed and reaped
// when the object goes if it still runs. Its end is waited for as an event (a pidfd). Test thread
// only.
class ChildProcess {
public:
    using Environment = std::map<std::string, std::string>;

    // The test's own environment with `changes` applied; an empty value removes the variable.
    static Environment environmentWith(const Environment& changes)
    {
        Environment result;
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            auto equals = text.find('=');
            if (equals != std::string::npos)
                result[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : changes) {
            if (value.empty())
                result.erase(name);
            else
                result[name] = value;
        }
        return result;
    }

    ChildProcess(std::vector<std::string> argv, const Environment& environment, const std::filesystem::path& outputStem)
        : stdout_(outputStem.string() + ".out")
        , stderr_(outputStem.string() + ".err")
    {
        std::vector<char*> arguments;
        for (auto& argument : argv)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment)
            variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), envp.data()) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0)
            ended_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)); // glibc 2.36's wrapper is not C++-safe
        command_ = argv.front();
        for (std::size_t index = 1; index < argv.size(); ++index)
            command_.append(" ").append(argv[index], 0, 60);
    }
    ~ChildProcess()
    {
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitFor(std::chrono::seconds(10));
        }
        if (ended_ >= 0)
            ::close(ended_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 && ended_ >= 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }

    // The wait status once the child ended within `limit`.
    std::optional<int> waitFor(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero())
                break;
            pollfd end {ended_, POLLIN, 0};
            ::poll(&end, 1, static_cast<int>(left.count())); // readable once the child has ended
        }
        return status_;
    }
    // The exit code, or -1 for a child that did not exit normally within `limit`.
    int exitCode(std::chrono::milliseconds limit)
    {
        auto status = waitFor(limit);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    // The exit code (-1 for an end by a signal) of a child that ends within `liveness`, a limit
    // that only a hang reaches. A hang throws, which ends the test (its later waits would each
    // sit the limit out too), saying where the child waits and what it wrote on standard error.
    int exitCodeUnlessHung(std::chrono::milliseconds liveness)
    {
        if (waitFor(liveness))
            return exitCode(std::chrono::milliseconds::zero());
        throw std::runtime_error("«" + command_ + "» (pid " + std::to_string(pid_) + ") hangs: still running after "
                                 + std::to_string(liveness.count() / 1000) + " s; " + whereItWaits()
                                 + "; its standard error: «" + errors() + "»");
    }
    void signal(int number) const
    {
        if (running())
            ::kill(pid_, number);
    }

    std::string output() const { return read(stdout_); }
    std::string errors() const { return read(stderr_); }

private:
    // Each thread's state, the kernel function it sleeps in and its system call (number, then
    // arguments), as /proc tells them.
    std::string whereItWaits() const
    {
        std::string said;
        std::error_code ignored;
        const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
            auto line = [&](const char* name) {
                auto text = read(task.path() / name);
                return text.substr(0, text.find('\n'));
            };
            const auto stat = line("stat"); // "pid (comm) state ..."
            const auto afterName = stat.rfind(") ");
            if (afterName == std::string::npos)
                continue; // the thread has gone
            said.append(said.empty() ? "" : ", ").append("thread ").append(task.path().filename().string());
            said.append(" ").append(line("comm")).append(" ").append(stat, afterName + 2, 1);
            said.append(" in ").append(line("wchan")).append(" (system call ").append(line("syscall")).append(")");
        }
        return said.empty() ? "no thread left to look at" : said;
    }

    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string stdout_;
    std::string stderr_;
    std::string command_; // as a failure names it: each argument cut to 60 bytes
    pid_t pid_ = -1;
    int ended_ = -1; // the pidfd
    std::optional<int> status_;
};

// Polls `done` every 10 ms until it holds or `limit` passes.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tandrel::testing
