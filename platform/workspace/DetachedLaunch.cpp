/*
 * Starts a program in a session of its own and follows it from a detached thread. launchDetached()
 * builds the argument array and the spawn settings, spawns the child and hands its pid to reap(),
 * which waits for the end and posts at most one report to the main queue. An ended child stays a
 * zombie until waitForChild() collects it, so endsBefore() must run before that, while the pid
 * still names this child.
 */
#include "platform/workspace/DetachedLaunch.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadName.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel {

namespace {

DetachedExit exitFromWaitStatus(int status)
{
    if (WIFSIGNALED(status))
        return {DetachedExit::Kind::killedBySignal, WTERMSIG(status)};
    return {DetachedExit::Kind::exited, WEXITSTATUS(status)};
}

// A signal handled in this thread can interrupt the wait, which is then started again.
int waitForChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// True when the child ended before the deadline; it is not reaped yet.
bool endsBefore(pid_t pid, std::chrono::milliseconds deadline)
{
    // A process descriptor becomes readable when its process ends, so poll() can wait for that
    // with a timeout.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd entry {pidfd, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + deadline;
        int ready;
        for (;;) {
            // The time left is worked out anew after an interruption, so signals cannot stretch
            // the deadline. It is held at 0 or more because poll() takes a negative timeout as no
            // limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready >= 0 || errno != EINTR)
                break;
        }
        ::close(pidfd);
        return ready > 0;
    }
    // Kernels before 5.3 have no process descriptors: look every 10 ms without reaping.
    auto until = std::chrono::steady_clock::now() + deadline;
    do {
        siginfo_t info {};
        // WNOWAIT leaves the status for waitForChild(). With WNOHANG the call also succeeds while
        // the child still runs, leaving si_pid at 0, hence the comparison.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

void reap(pid_t pid, DetachedExitHandler onExit, std::chrono::milliseconds reportAfter)
{
    setCurrentThreadName("com.quillmarsh.Tandrel.Launch");
    if (onExit && !endsBefore(pid, reportAfter)) {
        mainQueue().async([onExit] { onExit({DetachedExit::Kind::stillRunning, 0}); });
        // The posted block has its own copy of the handler; clearing this one keeps the later exit
        // from being reported as well.
        onExit = nullptr;
    }
    auto outcome = exitFromWaitStatus(waitForChild(pid));
    if (onExit)
        mainQueue().async([onExit, outcome] { onExit(outcome); });
}

// Owns the two posix_spawn objects for one launch. It is not copyable, since each object must be
// destroyed once.
class SpawnSettings {
public:
    SpawnSettings()
    {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Ignored signals and the signal mask pass through exec, so the child would otherwise
        // inherit ours.
        sigset_t empty;
        sigemptyset(&empty);
        sigset_t defaults;
        sigfillset(&defaults);
        ::posix_spawnattr_setsigmask(&attributes_, &empty);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    ~SpawnSettings()
    {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

} // namespace

Result<pid_t> launchDetached(const std::vector<std::string>& argv, DetachedExitHandler onExit,
                             std::chrono::milliseconds reportAfter)
{
    if (argv.empty() || argv.front().empty())
        return Error {"Launch", EINVAL, "no program to start"};
    // The pointers borrow the strings of argv, which stay alive during the spawn; the null pointer
    // added last ends the array.
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const auto& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    SpawnSettings settings;
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, arguments.front(), settings.actions(), settings.attributes(), arguments.data(),
                               environ);
    // posix_spawnp() returns its error number instead of setting errno.
    if (error != 0)
        return Error {"Launch", error, argv.front() + ": " + std::strerror(error)};
    std::thread(reap, pid, std::move(onExit), reportAfter).detach();
    return pid;
}

} // namespace tandrel
