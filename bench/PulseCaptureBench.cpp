// Cost of capturing one application on the PulseAudio backend and emitting quanta: a private
// headless daemon (tests/platform/audio/pulse/pulse-test-daemon.sh) with a tone player as the
// application, the capture engine routed to it, 10 s of real time. Reported: the CPU time of this
// process (backend mainloop, capture clock, IO and emission threads) and of the server as
// fractions of real time, and the quanta emitted per second (44100 / 352 = 125.3 expected).

#include "capture/AudioCaptureEngine.h"
#include "core/DiagnosticLogger.h"
#include "platform/audio/PulseAudioHardware.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tandrel {
namespace {

using namespace std::chrono_literals;

class SilentLogSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

std::string firstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// CPU seconds of a process from /proc (user + system).
double processCPUSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double ownCPUSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

pid_t spawn(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

void BM_CaptureOneApplicationToQuanta(benchmark::State& state)
{
    DiagnosticLogger::shared().setSink(std::make_shared<SilentLogSink>());
    const std::string dir = "/tmp/tandrel-pulse-bench-" + std::to_string(::getpid());
    const std::string script = TANDREL_PULSE_DAEMON_SCRIPT;
    if (std::system((script + " start " + dir).c_str()) != 0 || !firstLine(dir + "/unavailable").empty()) {
        state.SkipWithError(("no private PulseAudio daemon: " + firstLine(dir + "/unavailable")).c_str());
        return;
    }
    ::setenv("PULSE_SERVER", firstLine(dir + "/server").c_str(), 1);
    const pid_t server = pid_t(std::atoi(firstLine(dir + "/pid").c_str()));
    const pid_t tone = spawn({ TANDREL_TONE_PLAYER, "440", "0.3", "test_speakers", "org.tandrel.bench.tone" });

    {
        auto created = PulseAudioHardware::create();
        if (!created.ok()) {
            state.SkipWithError(created.error().message.c_str());
        } else {
            auto hw = created.value();
            AudioObjectID process = kAudioObjectUnknown;
            for (int i = 0; i < 250 && process == kAudioObjectUnknown; ++i) {
                std::this_thread::sleep_for(20ms);
                hw->synchronize();
                auto found = hw->getUInt32(
                    kAudioSystemObject, { audio_property::kTranslatePIDToProcessObject }, std::uint32_t(tone));
                process = found.ok() ? *found : kAudioObjectUnknown;
            }
            std::atomic<std::uint64_t> quanta { 0 };
            AudioCaptureEngine::Environment environment;
            environment.hardware = hw;
            auto engine = AudioCaptureEngine::create(environment);
            engine->setOnStereoQuantumCaptured([&](std::span<const float>) { quanta.fetch_add(1); });
            engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { process });
            if (process == kAudioObjectUnknown || !engine->startCapture().ok()) {
                state.SkipWithError("the tone player never appeared, or the capture did not start");
            } else {
                std::this_thread::sleep_for(500ms); // past the start-up cushion
                for (auto _ : state) {
                    const auto wall0 = std::chrono::steady_clock::now();
                    const double cpu0 = ownCPUSeconds();
                    const double server0 = processCPUSeconds(server);
                    const std::uint64_t quanta0 = quanta.load();
                    std::this_thread::sleep_for(10s);
                    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
                    state.counters["cpu_fraction"] = (ownCPUSeconds() - cpu0) / wall;
                    state.counters["server_cpu_fraction"] = (processCPUSeconds(server) - server0) / wall;
                    state.counters["quanta_per_s"] = double(quanta.load() - quanta0) / wall;
                }
                engine->stopCapture();
            }
            engine.reset();
        }
    }
    if (tone > 0) {
        ::kill(tone, SIGTERM);
        ::waitpid(tone, nullptr, 0);
    }
    std::system((script + " stop " + dir).c_str());
    std::system(("rm -rf " + dir).c_str());
    DiagnosticLogger::shared().setSink(nullptr);
}
BENCHMARK(BM_CaptureOneApplicationToQuanta)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace tandrel
