#include "platform/realtime/AudioThreadPriority.h"

#include "core/DiagnosticLogger.h"
#include "platform/dbus/BusThread.h"
#include "platform/dispatch/ThreadName.h"
#include "platform/realtime/RealtimeKit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tandrel {

namespace {

void logPriority(const std::string& line, bool isError = false)
{
    DiagnosticLogger::shared().log(LogCategory::capture, line, isError);
}

// The raised threads, for the SIGXCPU handler, which may touch nothing but these atomics, the
// scheduler, the limit and the pipe.
std::array<std::atomic<pid_t>, AudioThreadPriority::kMaxRaisedThreads> raisedThreads {};
// The thread the handler moved back last, while it may still get a signal of its run.
std::atomic<pid_t> lastMovedBack { 0 };
int demotedPipe[2] = { -1, -1 };

int setScheduler(pid_t tid, int policy, int priority)
{
    sched_param parameter {};
    parameter.sched_priority = priority;
    return ::sched_setscheduler(tid, policy | SCHED_RESET_ON_FORK, &parameter);
}

// RLIMIT_RTTIME for the whole process: the hard limit at most `hardMax`, the soft limit half of
// it, so that SIGXCPU comes well before the kernel kills.
bool limitRealtimeCPU(long hardMax)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    const rlim_t hard = limit.rlim_max == RLIM_INFINITY ? rlim_t(hardMax) : std::min(limit.rlim_max, rlim_t(hardMax));
    limit.rlim_max = hard;
    limit.rlim_cur = hard / 2;
    return ::setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// As it sends SIGXCPU, the kernel moves the soft limit a second on, past the hard one: the next
// raised thread to run too long would be killed without the signal. Two system calls, safe in a
// signal handler.
void restoreSoftLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY) {
        limit.rlim_cur = limit.rlim_max / 2;
        ::setrlimit(RLIMIT_RTTIME, &limit);
    }
}

// Async-signal-safe: syscalls and atomics only. The kernel sends SIGXCPU to the thread that ran
// past the limit; should another thread take it, every raised thread is moved back.
void cpuTimeExceeded(int)
{
    const int savedErrno = errno;
    const auto self = pid_t(::syscall(SYS_gettid));
    // First, and here rather than on a thread of normal priority: once this thread is moved back,
    // another raised thread that spins takes the CPU at once, and would run on to the hard limit.
    restoreSoftLimit();
    // A tick that came between the line above and the move below sends this thread a second signal.
    if (lastMovedBack.load() == self) {
        errno = savedErrno;
        return;
    }
    bool wasRaised = false;
    for (auto& slot : raisedThreads)
        wasRaised = wasRaised || slot.load() == self;
    if (wasRaised)
        lastMovedBack.store(self);
    for (auto& slot : raisedThreads) {
        const pid_t tid = slot.load();
        if (tid == 0 || (wasRaised && tid != self))
            continue;
        if (setScheduler(tid, SCHED_OTHER, 0) == 0 && slot.exchange(0) == tid)
            (void)!::write(demotedPipe[1], &tid, sizeof tid);
    }
    errno = savedErrno;
}

// Logs the moves back, off the signal handler: a thread that waits on the pipe and costs no
// wake-up until a thread is moved. False when the handler could not be installed: then no thread
// may run in real time, as SIGXCPU would end the process.
bool installHandlerOnce()
{
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        if (::pipe2(demotedPipe, O_CLOEXEC) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = cpuTimeExceeded;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGXCPU, &action, nullptr) != 0)
            return;
        installed = true;
        std::thread([] {
            setCurrentThreadName("com.quillmarsh.Tandrel.RealtimeWatch");
            pid_t tid = 0;
            while (::read(demotedPipe[0], &tid, sizeof tid) == ssize_t(sizeof tid)) {
                logPriority("Audio thread " + std::to_string(tid)
                    + " ran past its real-time limit: moved back to normal scheduling");
            }
        }).detach();
    });
    return installed;
}

// A slot for the handler; false when every one is taken.
bool remember(pid_t tid)
{
    // The id may have been a thread's that was moved back: this one is another.
    pid_t movedBack = tid;
    lastMovedBack.compare_exchange_strong(movedBack, 0);
    for (auto& slot : raisedThreads) {
        if (slot.load() == tid)
            return true;
    }
    for (auto& slot : raisedThreads) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, tid))
            return true;
    }
    return false;
}

bool isRemembered(pid_t tid)
{
    return std::any_of(raisedThreads.begin(), raisedThreads.end(), [tid](const auto& slot) { return slot.load() == tid; });
}

void forget(pid_t tid)
{
    for (auto& slot : raisedThreads) {
        pid_t expected = tid;
        slot.compare_exchange_strong(expected, 0);
    }
}

// The real-time priority the kernel may give this process: ours, or a lower rtprio limit (root
// needs none).
int kernelRealtimePriority(int wanted)
{
    rlimit limit {};
    if (::geteuid() == 0 || ::getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur == 0)
        return wanted;
    return std::min(wanted, int(limit.rlim_cur));
}

// The nice level setpriority may give without privilege: RLIMIT_NICE allows 20 - limit.
int lowestNiceAllowed()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
        return 0;
    const rlim_t allowed = limit.rlim_cur == RLIM_INFINITY ? 40 : limit.rlim_cur;
    return 20 - int(std::min<rlim_t>(allowed, 40));
}

constexpr int kHighPriorityNice = -11;

} // namespace

struct AudioThreadPriority::State {
    // Many machines have no RealtimeKit, or no system bus at all: not an error.
    BusThread bus { BusThread::Options { BusThread::Bus::system, "", "com.quillmarsh.Tandrel.Realtime", false },
        nullptr };
};

AudioThreadPriority& AudioThreadPriority::shared()
{
    static AudioThreadPriority* instance = new AudioThreadPriority;
    return *instance;
}

AudioThreadPriority::AudioThreadPriority()
    : state_(std::make_shared<State>())
{
}

void AudioThreadPriority::release(pid_t tid)
{
    forget(tid);
}

void AudioThreadPriority::raiseCurrentThread(std::string role, Done done)
{
    struct ReleaseAtExit {
        pid_t tid = 0;
        ~ReleaseAtExit()
        {
            if (tid != 0)
                AudioThreadPriority::shared().release(tid);
        }
    };
    thread_local ReleaseAtExit releaseAtExit;
    releaseAtExit.tid = currentThread();
    raise(releaseAtExit.tid, std::move(role), std::move(done));
}

pid_t AudioThreadPriority::currentThread()
{
    return pid_t(::syscall(SYS_gettid));
}

void AudioThreadPriority::raise(pid_t tid, std::string role, Done done)
{
    // The handler knows the thread before it may run in real time, and a release() that comes
    // before the work below (the thread ended at once) is not undone by it.
    const bool covered = remember(tid);
    state_->bus.post([tid, covered, role = std::move(role), done = std::move(done)](sd_bus* bus, sd_event*) {
        const std::string who = "Audio thread " + role + " (" + std::to_string(tid) + ")";
        auto finish = [&](Outcome outcome, const std::string& line) {
            if (outcome != Outcome::realtime)
                forget(tid);
            logPriority(who + ": " + line, !covered);
            if (done)
                done(outcome);
        };
        if (covered && !isRemembered(tid))
            return finish(Outcome::none, "released before it was raised");
        const bool handled = covered && installHandlerOnce();
        // Every path: no child inherits what this thread gets.
        setScheduler(tid, SCHED_OTHER, 0);

        std::string refused = !covered
            ? "no real time: the SIGXCPU handler covers " + std::to_string(kMaxRaisedThreads) + " threads, all raised"
            : handled ? "no RealtimeKit"
                      : "no SIGXCPU handler";
        const auto limits = RealtimeKit::limits(bus);
        if (handled && limits && limits->maxRealtimePriority > 0 && limits->rtTimeUSecMax >= 2
            && limitRealtimeCPU(long(limits->rtTimeUSecMax))) {
            const int priority = std::min(kPriority, int(limits->maxRealtimePriority));
            refused = RealtimeKit::makeThreadRealtime(bus, tid, std::uint32_t(priority));
            if (refused.empty())
                return finish(Outcome::realtime,
                    "real-time priority " + std::to_string(priority) + " from RealtimeKit");
        }
        const int kernelPriority = kernelRealtimePriority(kPriority);
        errno = 0;
        if (handled && limitRealtimeCPU(kRTTimeHardUSec) && setScheduler(tid, SCHED_RR, kernelPriority) == 0)
            return finish(
                Outcome::realtime, "real-time priority " + std::to_string(kernelPriority) + " (" + refused + ")");
        const std::string kernel = handled ? std::strerror(errno) : "not tried";
        if (limits && RealtimeKit::makeThreadHighPriority(bus, tid, std::max(kHighPriorityNice, limits->minNiceLevel))
                .empty())
            return finish(Outcome::highPriority,
                "nice " + std::to_string(std::max(kHighPriorityNice, limits->minNiceLevel)) + " from RealtimeKit");
        const int nice = std::max(kHighPriorityNice, lowestNiceAllowed());
        if (nice < 0 && ::setpriority(PRIO_PROCESS, id_t(tid), nice) == 0)
            return finish(Outcome::highPriority, "nice " + std::to_string(nice) + " (" + refused + ")");
        finish(Outcome::none, "normal scheduling (" + refused + "; real time refused: " + kernel + ")");
    });
}

} // namespace tandrel
