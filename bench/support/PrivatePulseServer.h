#pragma once

#include "platform/audio/PulseAudioHardware.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tandrel::bench {

// A private headless sound server for a benchmark (the tests' pulse-test-daemon.sh, its own
// directories under /tmp): PulseAudio, or PipeWire with its PulseAudio server; PULSE_SERVER pointed
// at it. Stopped and removed on destruction.
class PrivatePulseServer {
public:
    enum class Kind { pulseaudio, pipewire };
    static const char* nameOf(Kind kind) { return kind == Kind::pipewire ? "pipewire" : "pulseaudio"; }

    explicit PrivatePulseServer(Kind kind = Kind::pulseaudio);
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Why the daemon could not start; none when it runs.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // Every process of the server is still there.
    bool isRunning() const;
    // CPU seconds its processes have used (PipeWire's three together).
    double cpuSeconds() const;

private:
    std::string dir_;
    std::vector<pid_t> pids_;
    std::optional<std::string> unavailable_;
};

// Another process, started with posix_spawn and ended (SIGTERM, then reaped) on destruction.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const;

private:
    pid_t pid_ = -1;
};

// CPU seconds (user + system) a process has used, from /proc; 0 when it is gone.
double processCPUSeconds(pid_t pid);

// The audio layer's process object of `pid` once the server lists it (up to 5 s); none after.
std::optional<AudioObjectID> waitForProcessObject(PulseAudioHardware& hardware, pid_t pid);

} // namespace tandrel::bench
