// The whole audio road on the real sound server, as the program runs it: a private headless
// PulseAudio daemon, another process playing a tone into one of its null sinks, the capture
// engine capturing that application, the DSP splitting each quantum and the pair transmitter
// sending both sides to two in-process receivers on 127.0.0.2 and 127.0.0.3 that only count
// datagrams. 20 s are measured after a warm-up.
//
// Reported: our CPU (every thread, getrusage) in percent of one core, the same without the fake
// receivers' threads (road_cpu_pct, from the scheduler's account of each thread), the sound
// server's beside it, our wake-ups per second (voluntary and involuntary context switches of
// every thread, getrusage RUSAGE_SELF; the receivers' threads, which the program does not have,
// drain their ports twice a second and are counted too), quanta and datagrams per second, gaps in the
// captured tone (audio lost on the way, or by the player itself, which may underrun on a loaded
// machine: a figure, not a target), and heap allocations per quantum on the capture thread
// (the mainloop), on the emission thread (which also runs the IO queue, and sends) and on the
// sessions' threads. Targets: 0.5 % of a core, 250 wake-ups a second, 0 allocations per
// quantum; a missed target makes the program exit non-zero with the figures reported, a
// broken measurement (a server that goes away, a capture that stalls) with the error instead.
//
// One more case plays the right side on a local output (the daemon's "test_usb" sink) beside the
// receiver on the left, as the program does for a receiver and a local speaker: there the road's
// own threads (the receivers' excluded) must wake at most 70 times a second (voluntary context
// switches, /proc/self/task/*/status), with the involuntary ones and the load average beside.
//
// The argument is the tone player's stream latency in ms: 100 ms (a media player) and 20 ms (a
// game-like stream, for which the server pushes the audio every 5 ms). CPU per second of audio
// comes from getrusage, which a loaded machine disturbs little; the server's from /proc.

#include "bench/support/BenchmarkFailure.h"
#include "bench/support/PrivatePulseServer.h"
#include "bench/support/SilentLogSink.h"
#include "capture/AudioCaptureEngine.h"
#include "capture/DSPProcessor.h"
#include "coordinator/AirPlayTransmitterControl.h"
#include "coordinator/StereoCoordinator.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/PulseAudioHardware.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadName.h"
#include "tests/capture/AllocationCounter.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "transmitter/AirPlayTransmitter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

constexpr auto kWarmUp = 3s;
constexpr auto kMeasured = 20s;
constexpr auto kStallLimit = 2s;
constexpr double kTargetCPUPercent = 0.5;
constexpr double kTargetWakeUpsPerSecond = 250;
constexpr double kTargetRoadWakeUpsWithLocalOutput = 70;
constexpr double kTargetRoadWakeUpsTwoReceivers = 40;

// What plays the right side: a second receiver, or a local output.
enum class RightSide { receiver, localOutput };

// What a case may use to build its quantum handler. The engine-only case wires DSP and
// transmitter; the coordinator's case hands it the coordinator's handler instead.
struct Road {
    std::shared_ptr<AudioCaptureEngine> engine;
    std::shared_ptr<AirPlayTransmitter> transmitter;
    DSPProcessor dsp;
    std::atomic<std::uint64_t> quanta { 0 };
    std::atomic<std::uint64_t> audibleQuanta { 0 };
    std::atomic<std::uint64_t> gaps { 0 };
    std::size_t quietFrames = 0; // emission thread only

    // Counts a quantum that went through; audible ones prove the capture still hears the tone.
    // The tone is near zero for a few samples around each zero crossing only: a run of 64 quiet
    // frames (1.5 ms) is a gap in the road (a cushion that ran dry, silence filled in).
    void count(std::span<const float> quantum)
    {
        quanta.fetch_add(1, std::memory_order_relaxed);
        if (std::any_of(quantum.begin(), quantum.end(), [](float s) { return s > 0.01f; }))
            audibleQuanta.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t i = 0; i + 1 < quantum.size(); i += 2) {
            if (std::fabs(quantum[i]) > 1e-3f || std::fabs(quantum[i + 1]) > 1e-3f) {
                quietFrames = 0;
            } else if (++quietFrames == 64) {
                gaps.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
};
using QuantumHandlerFactory = AudioCaptureEngine::QuantumHandler (*)(Road&);

AudioCaptureEngine::QuantumHandler engineOnlyHandler(Road& road)
{
    return [&road](std::span<const float> quantum) {
        road.transmitter->transmitSplitQuantum(road.dsp.processStereoQuantum(quantum));
        road.count(quantum);
    };
}

// The program's own quantum handler, as the coordinator installs it: its own DSP and the
// transmitter behind the coordinator's seam; the road counts beside it.
AudioCaptureEngine::QuantumHandler coordinatorHandler(Road& road)
{
    auto handler = StereoCoordinator::makeQuantumHandler(
        std::make_shared<DSPProcessor>(), std::make_shared<AirPlayTransmitterControl>(road.transmitter));
    return [&road, handler = std::move(handler)](std::span<const float> quantum) {
        handler(quantum);
        road.count(quantum);
    };
}

// The main queue, run on a thread of its own as the application's event loop would.
class MainQueueThread {
public:
    MainQueueThread()
        : thread_([] {
            setCurrentThreadName("MainQueue");
            MainQueue::shared().bindToCurrentThread();
            MainQueue::shared().run();
        })
    {
    }
    ~MainQueueThread()
    {
        MainQueue::shared().stop();
        thread_.join();
    }

private:
    std::thread thread_;
};

AirPlaySpeaker receiverSpeaker(const test::FakeRAOPReceiver& receiver, const std::string& name)
{
    return AirPlaySpeaker(name, "AABBCC@" + name, name, name + ".local", receiver.address(), receiver.rtspPort(),
        "AudioAccessory5,1", "366.0", "0,1,2", "0,1", "0x4", SpeakerTransportKind::airPlay);
}

struct Usage {
    double cpuSeconds = 0;
    long contextSwitches = 0;
};

// CPU time of our threads but the fake receivers' (scaffolding the program does not have), in
// nanoseconds by thread id, from the scheduler's own account (/proc/self/task/*/schedstat).
std::map<std::string, std::uint64_t> roadThreadTimes()
{
    std::map<std::string, std::uint64_t> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t onCPU = 0;
        if (name != "FakeReceiver" && schedstat >> onCPU)
            times[task.path().filename().string()] = onCPU;
    }
    return times;
}

// Time of the threads alive at the end since `before` (a thread started meanwhile counts whole).
double roadCPUSecondsSince(const std::map<std::string, std::uint64_t>& before)
{
    std::uint64_t total = 0;
    for (const auto& [thread, onCPU] : roadThreadTimes()) {
        const auto it = before.find(thread);
        total += onCPU - (it != before.end() ? std::min(it->second, onCPU) : 0);
    }
    return double(total) * 1e-9;
}

// Context switches of our threads but the fake receivers', by thread name (threads of one name
// summed), from the scheduler's counts in /proc/self/task/*/status.
struct Switches {
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
};
std::map<std::string, std::map<std::string, Switches>> roadThreadSwitches()
{
    std::map<std::string, std::map<std::string, Switches>> byName; // name -> tid -> counts
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "FakeReceiver")
            continue;
        std::ifstream status(task.path() / "status");
        Switches counts;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                counts.voluntary = std::stoull(line.substr(line.find(':') + 1));
            else if (line.starts_with("nonvoluntary_ctxt_switches:"))
                counts.involuntary = std::stoull(line.substr(line.find(':') + 1));
        }
        byName[name][task.path().filename().string()] = counts;
    }
    return byName;
}

// Per thread name, the switches since `before` (a thread started meanwhile counts whole), per second.
std::map<std::string, std::pair<double, double>> switchesPerSecondSince(
    const std::map<std::string, std::map<std::string, Switches>>& before, double seconds)
{
    std::map<std::string, std::pair<double, double>> rates;
    for (const auto& [name, threads] : roadThreadSwitches()) {
        auto& [voluntary, involuntary] = rates[name];
        for (const auto& [tid, counts] : threads) {
            Switches earlier;
            if (const auto named = before.find(name); named != before.end())
                if (const auto it = named->second.find(tid); it != named->second.end())
                    earlier = it->second;
            voluntary += double(counts.voluntary - std::min(earlier.voluntary, counts.voluntary)) / seconds;
            involuntary += double(counts.involuntary - std::min(earlier.involuntary, counts.involuntary)) / seconds;
        }
    }
    return rates;
}

Usage ownUsage()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return { seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw };
}

// Allocations of the measured stretch by the road's threads.
struct RoadAllocations {
    // PulseCapture: the record streams, the capture clock, and the engine's queues that run on
    // that thread (the IO blocks, DSP, transmitter and the sends)
    std::size_t capture = 0;
    std::size_t emission = 0; // AudioEmission: the engine's own emission thread, where it has one
    std::size_t sessions = 0; // the sessions' timing and control threads
};

RoadAllocations classify(const std::map<std::string, std::size_t>& byThread)
{
    RoadAllocations result;
    for (const auto& [name, count] : byThread) {
        if (name == "PulseCapture")
            result.capture += count;
        else if (name == "AudioEmission")
            result.emission += count;
        else if (name.starts_with("NTP.") || name.starts_with("Ctrl."))
            result.sessions += count;
    }
    return result;
}

void runWholeRoad(benchmark::State& state, QuantumHandlerFactory makeHandler, RightSide rightSide = RightSide::receiver)
{
    DiagnosticLogger::shared().setSink(std::make_shared<bench::SilentLogSink>());
    const auto kind = state.range(1) != 0 ? bench::PrivatePulseServer::Kind::pipewire
                                          : bench::PrivatePulseServer::Kind::pulseaudio;
    state.SetLabel(bench::PrivatePulseServer::nameOf(kind));
    bench::PrivatePulseServer server(kind);
    if (server.unavailable()) {
        bench::failBenchmark(state, *server.unavailable());
        return;
    }
    bench::ChildProcess tone({ TANDREL_TONE_PLAYER, "440", "0.3", "test_speakers", "org.tandrel.bench.tone", "0",
        "1000000", std::to_string(state.range(0)) });
    MainQueueThread mainQueue;
    auto created = PulseAudioHardware::create();
    if (!created.ok()) {
        bench::failBenchmark(state, created.error().message);
        return;
    }
    auto hardware = created.value();
    const std::optional<AudioObjectID> process = bench::waitForProcessObject(*hardware, tone.pid());
    if (!process) {
        bench::failBenchmark(state, "the tone player never appeared on the server");
        return;
    }

    test::FakeRAOPReceiver left(test::FakeRAOPReceiver::Mode::plain, "127.0.0.2", test::FakeRAOPReceiver::Datagrams::count);
    test::FakeRAOPReceiver right(test::FakeRAOPReceiver::Mode::plain, "127.0.0.3", test::FakeRAOPReceiver::Datagrams::count);
    std::optional<AirPlaySpeaker> rightSpeaker = receiverSpeaker(right, "R");
    if (rightSide == RightSide::localOutput) {
        rightSpeaker.reset();
        for (auto& speaker : CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hardware))
            if (speaker.coreAudioDeviceUID == "test_usb")
                rightSpeaker = speaker;
        if (!rightSpeaker) {
            bench::failBenchmark(state, "the local output \"test_usb\" is not offered as a speaker");
            return;
        }
    }
    Road road;
    road.transmitter = AirPlayTransmitter::create(hardware);
    std::promise<bool> started;
    road.transmitter->startSynchronizedStream(receiverSpeaker(left, "L"), *rightSpeaker, 0,
        [&](const Result<StreamTopologyState>& result) { started.set_value(result.ok()); });
    if (!started.get_future().get()) {
        bench::failBenchmark(state, "the receivers did not start");
        return;
    }
    AudioCaptureEngine::Environment environment;
    environment.hardware = hardware;
    road.engine = AudioCaptureEngine::create(environment);
    road.engine->setOnStereoQuantumCaptured(makeHandler(road));
    road.engine->applyRoutingConfiguration(AudioRoutingMode::selectedApps, { *process });
    if (!road.engine->startCapture().ok()) {
        bench::failBenchmark(state, "the capture did not start");
        return;
    }

    std::this_thread::sleep_for(kWarmUp);
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const Usage usage0 = ownUsage();
        const auto roadThreads0 = roadThreadTimes();
        const auto switches0 = roadThreadSwitches();
        const double server0 = server.cpuSeconds();
        const std::uint64_t quanta0 = road.quanta.load();
        const std::uint64_t gaps0 = road.gaps.load();
        const std::uint64_t datagrams0 = left.audioPacketCount() + right.audioPacketCount();
        const testing::ThreadAllocationSnapshot allocations0;

        // Checked every second: a server that went away or a capture that stalls is an error.
        std::uint64_t audible = road.audibleQuanta.load();
        auto lastAudible = wall0;
        for (auto at = wall0 + 1s; at <= wall0 + kMeasured; at += 1s) {
            std::this_thread::sleep_until(at);
            if (!server.isRunning()) {
                bench::failBenchmark(state, "the sound server went away during the measurement");
                break;
            }
            if (road.audibleQuanta.load() != audible) {
                audible = road.audibleQuanta.load();
                lastAudible = at;
            } else if (at - lastAudible >= kStallLimit) {
                bench::failBenchmark(state, "the capture stalled: no audio for 2 s");
                break;
            }
        }
        if (state.error_occurred())
            break;

        const testing::ThreadAllocationSnapshot allocations1;
        const Usage usage1 = ownUsage();
        const double roadCPUSeconds = roadCPUSecondsSince(roadThreads0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double quanta = double(road.quanta.load() - quanta0);
        const double cpuPercent = 100 * (usage1.cpuSeconds - usage0.cpuSeconds) / wall;
        const double wakeUps = double(usage1.contextSwitches - usage0.contextSwitches) / wall;
        double roadVoluntary = 0;
        double roadInvoluntary = 0;
        std::string perThread;
        for (const auto& [name, rate] : switchesPerSecondSince(switches0, wall)) {
            roadVoluntary += rate.first;
            roadInvoluntary += rate.second;
            if (rate.first + rate.second >= 0.5)
                perThread += " " + name + "=" + std::to_string(int(std::lround(rate.first))) + "/"
                    + std::to_string(int(std::lround(rate.second)));
        }
        double load = 0;
        std::ifstream("/proc/loadavg") >> load;
        std::printf("%s: switches a second by thread (voluntary/involuntary):%s; load %.1f\n",
            bench::PrivatePulseServer::nameOf(kind), perThread.c_str(), load);
        const RoadAllocations allocations = classify(allocations1.since(allocations0));
        state.counters["cpu_pct"] = cpuPercent;
        state.counters["road_cpu_pct"] = 100 * roadCPUSeconds / wall;
        state.counters["server_cpu_pct"] = 100 * (server.cpuSeconds() - server0) / wall;
        state.counters["wakeups_per_s"] = wakeUps;
        const double roadWakeUps = roadVoluntary;
        state.counters["road_vol_per_s"] = roadVoluntary;
        state.counters["road_invol_per_s"] = roadInvoluntary;
        state.counters["load_avg"] = load;
        state.counters["quanta_per_s"] = quanta / wall;
        state.counters["datagrams_per_s"]
            = double(left.audioPacketCount() + right.audioPacketCount() - datagrams0) / wall;
        state.counters["gaps"] = double(road.gaps.load() - gaps0);
        state.counters["allocs_per_q_capture"] = double(allocations.capture) / std::max(quanta, 1.0);
        state.counters["allocs_per_q_emission"] = double(allocations.emission) / std::max(quanta, 1.0);
        state.counters["allocs_per_q_sessions"] = double(allocations.sessions) / std::max(quanta, 1.0);
        if (cpuPercent > kTargetCPUPercent)
            bench::failAfterReport("our CPU " + std::to_string(cpuPercent) + " % of a core is above 0.5 %");
        if (wakeUps > kTargetWakeUpsPerSecond)
            bench::failAfterReport("our " + std::to_string(wakeUps) + " wake-ups a second are above 250");
        if (rightSide == RightSide::localOutput && roadWakeUps > kTargetRoadWakeUpsWithLocalOutput)
            bench::failAfterReport("beside a local output the road's " + std::to_string(roadWakeUps)
                + " wake-ups a second are above 70");
        if (rightSide != RightSide::localOutput && roadWakeUps > kTargetRoadWakeUpsTwoReceivers)
            bench::failAfterReport("to two receivers the road's " + std::to_string(roadWakeUps)
                + " wake-ups a second are above 40");
        if (allocations.capture + allocations.emission + allocations.sessions != 0)
            bench::failAfterReport("the audio road allocated in steady state");
    }
    road.engine->stopCapture();
    road.transmitter->stopStreamSynchronouslyForSleep();
    road.engine.reset();
    DiagnosticLogger::shared().setSink(nullptr);
}

// A media player's 100 ms and a game-like 20 ms stream, one 20 s run each, on PulseAudio and on
// PipeWire.
void atBothPlayerLatencies(benchmark::internal::Benchmark* run)
{
    run->ArgNames({ "player_latency_ms", "pipewire" })
        ->ArgsProduct({ { 100, 20 }, { 0, 1 } })
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
}

void BM_WholeRoadEngineOnly(benchmark::State& state)
{
    runWholeRoad(state, engineOnlyHandler);
}
BENCHMARK(BM_WholeRoadEngineOnly)->Apply(atBothPlayerLatencies);

void BM_WholeRoadCoordinatorHandler(benchmark::State& state)
{
    runWholeRoad(state, coordinatorHandler);
}
BENCHMARK(BM_WholeRoadCoordinatorHandler)->Apply(atBothPlayerLatencies);

// A receiver on the left and a local output on the right.
void BM_WholeRoadReceiverAndLocalOutput(benchmark::State& state)
{
    runWholeRoad(state, engineOnlyHandler, RightSide::localOutput);
}
BENCHMARK(BM_WholeRoadReceiverAndLocalOutput)->Apply(atBothPlayerLatencies);

} // namespace
} // namespace tandrel
