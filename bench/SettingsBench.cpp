// Opening the settings store (what start-up does first) when one member holds 10 MB of text:
// as it arrives, the member is set aside without being read; once set aside, it comes back as
// one data value at each start. The ordinary file is the baseline. Counters: the file's size and
// the memory that an open store keeps allocated (MB).

#include "core/DiagnosticLogger.h"
#include "platform/defaults/FileUserDefaults.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>

namespace tandrel {
namespace {

class SilentLogSink final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

constexpr std::size_t kHugeBytes = 10 * 1024 * 1024;

std::string ordinarySettings()
{
    return R"({
  "Tandrel.AutoConnectOnLaunch": true,
  "Tandrel.Balance": -0.25,
  "Tandrel.InterSpeakerDelayMs": 12.5,
  "Tandrel.MasterVolume": 0.5,
  "Tandrel.SelectedBundleIDs": ["org.example.Player", "org.example.Browser"],
  "Tandrel.SingleSpeakerMode": "Mono Channel"
})";
}

enum class Form { ordinary, hugeText, hugeList, setAside };

std::string settingsFile(Form form)
{
    std::string text = ordinarySettings();
    text.pop_back(); // the closing brace
    switch (form) {
    case Form::ordinary:
    case Form::setAside:
        break;
    case Form::hugeText:
        text += R"(, "Tandrel.SingleSpeakerModeHuge": ")" + std::string(kHugeBytes, 'x') + "\"";
        break;
    case Form::hugeList:
        text += R"(, "Tandrel.SelectedBundleIDsHuge": [")" + std::string(kHugeBytes, 'x') + "\"]";
        break;
    }
    return text + "}";
}

// Memory allocated and not yet freed, in MB.
double allocatedMB()
{
    return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0);
}

void openSettings(benchmark::State& state, Form form)
{
    DiagnosticLogger::shared().setSink(std::make_shared<SilentLogSink>());
    char pattern[] = "/tmp/tandrel-settings-bench-XXXXXX";
    const std::filesystem::path directory = ::mkdtemp(pattern);
    const auto path = directory / "com.quillmarsh.Tandrel.json";
    if (form == Form::setAside) {
        // The huge text as the store keeps it after setting it aside once: a data value.
        std::ofstream(path) << settingsFile(Form::hugeText);
        auto store = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readWrite, directory).value();
        store->set("written", true);
    } else {
        std::ofstream(path) << settingsFile(form);
    }
    const auto fileBytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        auto store = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readOnly, directory).value();
        benchmark::DoNotOptimize(store->doubleForKey("Tandrel.MasterVolume"));
    }
    // What a store opened on this file keeps resident while the program runs.
    const double before = allocatedMB();
    const auto held = FileUserDefaults::open("com.quillmarsh.Tandrel", DefaultsAccess::readOnly, directory).value();
    state.counters["heldMB"] = allocatedMB() - before;
    state.counters["fileMB"] = static_cast<double>(fileBytes) / (1024.0 * 1024.0);
    std::filesystem::remove_all(directory);
    DiagnosticLogger::shared().setSink(nullptr);
}

void BM_OpenOrdinarySettings(benchmark::State& state) { openSettings(state, Form::ordinary); }
void BM_OpenSettingsWith10MBText(benchmark::State& state) { openSettings(state, Form::hugeText); }
void BM_OpenSettingsWith10MBListEntry(benchmark::State& state) { openSettings(state, Form::hugeList); }
void BM_OpenSettingsWith10MBSetAside(benchmark::State& state) { openSettings(state, Form::setAside); }

BENCHMARK(BM_OpenOrdinarySettings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSettingsWith10MBText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSettingsWith10MBListEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSettingsWith10MBSetAside)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tandrel
