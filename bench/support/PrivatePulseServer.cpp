/*
 * Runs a sound server or other child process for a benchmark and measures the CPU time it uses.
 * The server's constructor drives the daemon script and passes results back through small files in
 * dir_: a reason, an address and the process ids. Those ids then feed isRunning() and
 * cpuSeconds(), which read the state of the live processes. Check unavailable() first, because a
 * failed start leaves pids_ empty.
 */
#include "bench/support/PrivatePulseServer.h"

#include "capture/AudioCaptureEngine.h"
#include "tests/support/FileTestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel::bench {

using tandrel::testing::firstLine;

PrivatePulseServer::PrivatePulseServer(Kind kind)
    : dir_("/tmp/tandrel-pulse-bench-" + std::to_string(::getpid()))
{
    const std::string script = TANDREL_PULSE_DAEMON_SCRIPT;
    const bool started = std::system((script + " start " + dir_ + " " + nameOf(kind)).c_str()) == 0;
    const std::string reason = firstLine(dir_ + "/unavailable");
    if (!started || !reason.empty()) {
        unavailable_ = std::string("no private ") + nameOf(kind) + " server: "
            + (reason.empty() ? std::string("the script failed") : reason);
        return;
    }
    ::setenv("PULSE_SERVER", firstLine(dir_ + "/server").c_str(), 1);
    // PulseAudio writes only its pid; PipeWire's list names every process.
    std::ifstream listed(dir_ + "/pids");
    for (pid_t pid = 0; listed >> pid;)
        pids_.push_back(pid);
    // firstLine plus atoi gives 0 when no number is there; isRunning() then reports false through
    // its pid > 0 test.
    if (pids_.empty())
        pids_.push_back(pid_t(std::atoi(firstLine(dir_ + "/pid").c_str())));
}

PrivatePulseServer::~PrivatePulseServer()
{
    const std::string script = TANDREL_PULSE_DAEMON_SCRIPT;
    (void)std::system((script + " stop " + dir_ + " >/dev/null 2>&1").c_str());
    (void)std::system(("rm -rf " + dir_).c_str());
}

bool PrivatePulseServer::isRunning() const
{
    // Signal 0 checks that a process exists without disturbing it. Pid 0 must be excluded first,
    // as kill(0, 0) addresses the caller's own process group and would succeed.
    return !pids_.empty() && std::all_of(pids_.begin(), pids_.end(), [](pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; });
}

double PrivatePulseServer::cpuSeconds() const
{
    double total = 0;
    for (pid_t pid : pids_)
        total += processCPUSeconds(pid);
    return total;
}

ChildProcess::ChildProcess(std::vector<std::string> arguments)
{
    // The pointers refer to the strings in `arguments`, which live until the constructor returns.
    // posix_spawn takes argv[0] as a path and does not search PATH.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
}

ChildProcess::~ChildProcess()
{
    // After a failed spawn pid_ is -1, and kill(-1, SIGTERM) would signal every process the user
    // may signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool ChildProcess::isRunning() const
{
    // With WNOHANG, waitpid returns 0 while the child still runs.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

double processCPUSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may itself hold spaces or parentheses, so fields are counted
    // from the last ')'. Skipping ") " makes field 3 the first one read.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Both counts are in clock ticks: utime 250 and stime 50 at 100 ticks a second give 3.0 s.
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::optional<AudioObjectID> waitForProcessObject(PulseAudioHardware& hardware, pid_t pid)
{
    for (int i = 0; i < 250; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hardware.synchronize();
        if (auto process = AudioCaptureEngine::translatePIDToProcessObject(hardware, std::int32_t(pid)))
            return process;
    }
    return std::nullopt;
}

} // namespace tandrel::bench
