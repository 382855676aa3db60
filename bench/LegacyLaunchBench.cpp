// A first launch that finds a hostile legacy settings domain: 8,000 keys over the two older
// domains, good values mixed with values the store sets aside (null, deep nesting, long text, bad
// base64) and names near the bound. Timed from the start of `tandrel` (offscreen, on the audio
// simulator, with private runtime and settings folders) until a later launch is answered: the
// migration runs before the instance serves. Target: 1 s; prints "figure legacy_launch_ms VALUE ms"
// and exits non-zero above the target.
#include "bench/support/BenchmarkFailure.h"
#include "tests/app/support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using tandrel::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kLegacyKeys = 8000;
constexpr double kTargetMs = 1000;

// One member of the legacy file: mostly good values, every seventh one the store cannot take.
std::string legacyMember(int i, const std::string& prefix)
{
    const std::string key = "\"" + prefix + (i % 97 == 0 ? std::string(1000, 'k') : "Setting") + std::to_string(i)
        + "\": ";
    switch (i % 7) {
    case 0:
        return key + "null";
    case 1:
        return key + std::string(80, '[') + std::string(80, ']');
    case 2:
        return key + "\"" + std::string(20 * 1024, 't') + "\"";
    case 3:
        return key + R"({"$data": "***"})";
    case 4:
        return key + R"(["a", "b", "c"])";
    case 5:
        return key + R"({"nested": {"value": 0.25, "flag": true}})";
    default:
        return key + std::to_string(i);
    }
}

void writeLegacyDomains(const fs::path& config)
{
    const std::pair<const char*, const char*> domains[] = {
        { "com.quillmarsh.Quorvantillas", "Quorvantillas." }, { "com.quillmarsh.Vesk", "Vesk." } };
    for (int d = 0; d < 2; ++d) {
        std::ofstream out(config / (std::string(domains[d].first) + ".json"));
        out << "{";
        for (int i = d; i < kLegacyKeys; i += 2)
            out << (i > 1 ? ",\n" : "\n") << legacyMember(i, domains[d].second);
        out << "\n}\n";
    }
}

class LaunchFolder {
public:
    LaunchFolder()
    {
        char pattern[] = "/tmp/tandrel-legacy-launch-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        fs::create_directories(folder_ / "runtime");
        ::chmod((folder_ / "runtime").c_str(), 0700);
        fs::create_directories(folder_ / "config");
        writeLegacyDomains(folder_ / "config");
        environment_ = ChildProcess::environmentWith({ { "QT_QPA_PLATFORM", "offscreen" },
            { "XDG_RUNTIME_DIR", (folder_ / "runtime").string() }, { "TANDREL_CONFIG_DIR", (folder_ / "config").string() },
            { "HOME", folder_.string() }, { "TANDREL_AUDIO_BACKEND", "simulated" }, { "DISPLAY", "" },
            { "WAYLAND_DISPLAY", "" }, { "DBUS_SESSION_BUS_ADDRESS", "" },
            { "DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string() } });
    }
    ~LaunchFolder()
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Milliseconds from the start of the program until a later launch is answered; negative when
    // none is within 60 s.
    double timeUntilAnswered()
    {
        const auto started = Clock::now();
        ChildProcess instance({ TANDREL_EXECUTABLE }, environment_, folder_ / "instance");
        // No later launch before the socket is there: it could claim in the instance's place.
        const auto socket = folder_ / "runtime" / "tandrel.instance";
        const bool answered = tandrel::testing::waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(60))
            && tandrel::testing::waitUntil([&] { return launchOnce() == 0; }, std::chrono::seconds(60));
        const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        return answered ? elapsed : -1;
    }

private:
    // One later launch, reaped here: its exit code, or -1.
    int launchOnce()
    {
        ChildProcess later({ TANDREL_EXECUTABLE, "tandrel://status" }, environment_,
            folder_ / ("later-" + std::to_string(launches_++)));
        return later.exitCode(std::chrono::seconds(20));
    }

    fs::path folder_;
    ChildProcess::Environment environment_;
    int launches_ = 0;
};

void BM_FirstLaunchWithAHostileLegacyDomain(benchmark::State& state)
{
    double slowest = 0;
    for (auto _ : state) {
        LaunchFolder folder;
        const double ms = folder.timeUntilAnswered();
        if (ms < 0) {
            tandrel::bench::failBenchmark(state, "the launch was not answered within 60 s");
            return;
        }
        state.SetIterationTime(ms / 1000);
        slowest = std::max(slowest, ms);
    }
    std::printf("figure legacy_launch_ms %.1f ms\n", slowest);
    state.counters["slowest_ms"] = slowest;
    if (slowest > kTargetMs)
        tandrel::bench::failAfterReport("first launch with 8,000 legacy keys: " + std::to_string(slowest)
            + " ms, more than " + std::to_string(static_cast<int>(kTargetMs)) + " ms");
}
BENCHMARK(BM_FirstLaunchWithAHostileLegacyDomain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace
