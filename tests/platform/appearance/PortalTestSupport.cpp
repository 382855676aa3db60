/*
 * Runs two helper processes for the tests, a D-Bus daemon and the fake settings portal, and talks
 * to them over pipes. The daemon has to come first: it prints the address that the portal is given
 * as its argument. The portal then reports that it is ready and answers each command with one
 * line. Each object keeps the pid of its child and ends it on destruction.
 */
#include "tests/platform/appearance/PortalTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tandrel::testing {

namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// Starts `argv[0]` with pipes on its standard input (when `input` is given) and output.
pid_t spawnWithPipes(std::vector<std::string> arguments, int* input, int* output, std::string& failure)
{
    int out[2] = { -1, -1 };
    int in[2] = { -1, -1 };
    if (::pipe2(out, O_CLOEXEC) != 0 || (input && ::pipe2(in, O_CLOEXEC) != 0)) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made here do not carry close-on-exec, while the original pipe ends do, so the
    // child keeps only its standard streams. A child that held the write end of its own input
    // would never see that input end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (input)
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<char*> argv;
    // These pointers reach into `arguments`, a by-value parameter that stays alive and unchanged
    // until the spawn is done.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The child has its own copies by now. Had the parent kept the write end of `out`, a child
    // that died would leave readLine waiting for its timeout instead of seeing the end.
    if (input)
        ::close(in[0]);
    // posix_spawn returns the error number itself, so the message is made from that and not from
    // errno.
    if (spawned != 0) {
        failure = "cannot start " + arguments[0] + ": " + std::strerror(spawned);
        ::close(out[0]);
        if (input)
            ::close(in[1]);
        return -1;
    }
    *output = out[0];
    if (input)
        *input = in[1];
    return pid;
}

// One line from the descriptor, without its newline; empty after 10 s or at the end.
std::string readLine(int fd)
{
    std::string line;
    pollfd wait { fd, POLLIN, 0 };
    // The 10 s start anew for each byte, and whatever came before a timeout or the end is returned
    // as it stands. Reading single bytes leaves the following line in the pipe for the next call.
    while (::poll(&wait, 1, 10000) > 0) {
        char c = 0;
        if (::read(fd, &c, 1) != 1 || c == '\n')
            break;
        line.push_back(c);
    }
    return line;
}

void stop(pid_t pid)
{
    // A pid of -1 would make kill signal every process the user may signal, and 0 the test's own
    // process group.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // Waiting reaps the child, so it is gone, and not a zombie, when this returns.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

PrivateSessionBus::PrivateSessionBus()
{
    if (::access(kDbusDaemon, X_OK) != 0) {
        reason_ = std::string(kDbusDaemon) + " is not installed";
        return;
    }
    int output = -1;
    // --nofork keeps the daemon under the pid spawned here, the one stop() signals;
    // --print-address=1 sends the address to standard output, which is the pipe.
    pid_ = spawnWithPipes({ kDbusDaemon, "--session", "--nofork", "--nopidfile", "--address=unix:tmpdir=/tmp",
                              "--print-address=1" },
                          nullptr, &output, reason_);
    if (pid_ < 0)
        return;
    address_ = readLine(output);
    ::close(output);
    if (address_.empty()) {
        reason_ = "dbus-daemon printed no address";
        // Leaves -1 behind so that the destructor does not signal a pid the system may have given
        // to another process.
        stop(std::exchange(pid_, -1));
    }
}

PrivateSessionBus::~PrivateSessionBus() { stop(pid_); }

FakeSettingsPortal::FakeSettingsPortal(const std::string& busAddress)
{
    std::string failure;
    pid_ = spawnWithPipes({ TANDREL_FAKE_PORTAL_PATH, busAddress }, &input_, &output_, failure);
    if (pid_ < 0) {
        ADD_FAILURE() << failure;
        return;
    }
    ready_ = readLine(output_) == "ready";
    if (!ready_)
        ADD_FAILURE() << "the fake settings portal did not start";
}

FakeSettingsPortal::~FakeSettingsPortal()
{
    // The end of its input already makes the portal leave its loop; the signal below covers one
    // that has not. An exited child keeps its pid until it is waited for, so that signal cannot
    // hit another process.
    if (input_ >= 0)
        ::close(input_);
    if (output_ >= 0)
        ::close(output_);
    stop(pid_);
}

bool FakeSettingsPortal::setNumber(const std::string& nameSpace, const std::string& key, std::uint32_t value)
{
    // The portal splits the line at white space, so neither the namespace nor the key may contain
    // any: "set org.freedesktop.appearance contrast u 1".
    return command("set " + nameSpace + " " + key + " u " + std::to_string(value));
}

bool FakeSettingsPortal::setFlag(const std::string& nameSpace, const std::string& key, bool value)
{
    return command("set " + nameSpace + " " + key + " b " + (value ? "true" : "false"));
}

bool FakeSettingsPortal::command(const std::string& line)
{
    if (!ready_)
        return false;
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != ssize_t(text.size()))
        return false;
    // Reading one answer per command keeps the two sides in step, so the next call does not take
    // this one's reply for its own.
    return readLine(output_) == "ok";
}

} // namespace tandrel::testing
