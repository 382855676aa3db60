// One diagnostic snapshot of a busy system and its JSON document, and the whole Markdown report
// made from one: 250 log entries, 20 listed applications, both speakers assigned.
// Budget: median under 2 ms.

#include "capture/DSPProcessor.h"
#include "core/DiagnosticLogger.h"
#include "diagnostics/DiagnosticReportGenerator.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/coordinator/support/FakeCapture.h"
#include "tests/coordinator/support/FakeDiscovery.h"
#include "tests/coordinator/support/FakeProcessMonitor.h"
#include "tests/coordinator/support/FakeTransmitter.h"
#include "tests/coordinator/support/SeamDoubles.h"

#include <benchmark/benchmark.h>

namespace tandrel {
namespace {

// Drops both kinds of output, so that neither the setup's entries nor later logging costs console
// or system log writes.
class SilentLogSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

// Fixed answers apart from the clock, so the text does not vary with the machine or process that
// runs the benchmark.
class BenchHost final : public DiagnosticHostInfo {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    std::string osVersion() const override { return "Debian GNU/Linux 12 (bookworm) 6.1.0-28-amd64"; }
    std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
    std::string bundlePath() const override { return "/opt/tandrel/bin/tandrel"; }
    std::int32_t processID() const override { return 4242; }
};

// Only the id and the two names made from it differ: "A" gives "A@Room" and "Room A", with the
// same address and port as "B".
AirPlaySpeaker speaker(const std::string& id)
{
    return AirPlaySpeaker(id, id + "@Room", "Room " + id, "host.local", "192.168.1.20", 7000, "model", "", "0,1", "0",
                          "0x4", SpeakerTransportKind::airPlay);
}

// A coordinator of test doubles in the busy state above, for the life of one benchmark.
class BusySystem {
public:
    BusySystem()
    {
        // Set before the coordinator exists, so that anything logged while it is created is
        // already silent.
        DiagnosticLogger::shared().setSink(std::make_shared<SilentLogSink>());
        // Kept under their concrete types: env is moved away below, and these pointers still reach
        // the same two doubles to fill them in.
        auto discovery = std::make_shared<testing::FakeDiscovery>();
        auto monitor = std::make_shared<testing::FakeProcessMonitor>();
        StereoCoordinator::Environment env;
        env.discovery = discovery;
        env.processMonitor = monitor;
        env.capture = std::make_shared<testing::FakeCapture>();
        env.transmitter = std::make_shared<testing::FakeTransmitter>();
        env.defaults = std::make_shared<InMemoryUserDefaults>();
        env.loginItem = std::make_shared<testing::FakeLoginItemService>();
        coordinator_ = StereoCoordinator::create(std::move(env));

        discovery->setSpeakers({ speaker("A"), speaker("B") });
        discovery->setLeftSpeakerID("A");
        discovery->setRightSpeakerID("B");
        std::vector<AudioRoutableApp> apps;
        for (int i = 0; i < 20; ++i)
            apps.push_back({ "org.example.app" + std::to_string(i), "App " + std::to_string(i), std::nullopt,
                             { 10u, 11u }, { 100 + i }, i % 3 == 0, true });
        monitor->setVisibleApps(std::move(apps));
        // Each entry has its own text; the last argument is true for i = 0, 7, … 245, that is 36
        // of the 250.
        for (int i = 0; i < 250; ++i)
            DiagnosticLogger::shared().log(LogCategory::raop, "Entry number " + std::to_string(i) + " with a path /a/b",
                                           i % 7 == 0);
        // Runs what the setup left pending on the main loop before any timing starts.
        loop_.runPending();
    }
    ~BusySystem()
    {
        // Released by hand while the loop and the silent sink are both in place. Left to the
        // member's own destruction, it would go only after this body, with the sink already taken
        // off.
        coordinator_.reset();
        loop_.runPending();
        DiagnosticLogger::shared().setSink(nullptr);
    }
    // A copy's destructor would take the process-wide sink off while the other object still needs
    // it.
    BusySystem(const BusySystem&) = delete;
    BusySystem& operator=(const BusySystem&) = delete;

    const StereoCoordinator& coordinator() const { return *coordinator_; }

private:
    // Declared before the coordinator, so the loop is there first and outlives it.
    ManualMainLoop loop_;
    std::shared_ptr<StereoCoordinator> coordinator_;
};

// Makes one text from the busy system per iteration.
template <typename Make>
void BM_Diagnostics(benchmark::State& state, Make make)
{
    // Built afresh each time the library calls this function, outside the timed loop.
    BusySystem system;
    DiagnosticReportGenerator generator(std::make_shared<BenchHost>());
    for (auto _ : state) {
        // The text is also destroyed within the iteration, so freeing it counts in the time.
        auto text = make(generator, system.coordinator());
        benchmark::DoNotOptimize(text);
    }
}
// The status file's document.
BENCHMARK_CAPTURE(BM_Diagnostics, SnapshotAndJSON,
                  [](const DiagnosticReportGenerator& generator, const StereoCoordinator& coordinator) {
                      return generator.makeSnapshotJSON(coordinator);
                  })
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
// What "Copy Report" and "Save…" make: the snapshot, its document and the Markdown around it.
BENCHMARK_CAPTURE(BM_Diagnostics, MarkdownReport,
                  [](const DiagnosticReportGenerator& generator, const StereoCoordinator& coordinator) {
                      // The five repetitions are reported only as aggregates; the median is the
                      // one to hold against the budget, 2000 in this unit.
                      return generator.generateMarkdownAndJSONReport(coordinator);
                  })
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
} // namespace tandrel
