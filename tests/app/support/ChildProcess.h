#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tandrel::testing {

// A program the test starts with its own environment, its output in files; killed and reaped
// when the object goes if it still runs. Test thread only.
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
    }
    ~ChildProcess()
    {
        if (running()) {
            ::kill(pid_, SIGKILL);
            waitFor(std::chrono::seconds(10));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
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
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    // The exit code, or -1 for a child that did not exit normally within `limit`.
    int exitCode(std::chrono::milliseconds limit)
    {
        auto status = waitFor(limit);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    void signal(int number) const
    {
        if (running())
            ::kill(pid_, number);
    }

    std::string output() const { return read(stdout_); }
    std::string errors() const { return read(stderr_); }

private:
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string stdout_;
    std::string stderr_;
    pid_t pid_ = -1;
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
