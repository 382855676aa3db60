// The hand-off of a later launch: from its start to its exit, while an instance runs (offscreen,
// on the audio simulator, with private runtime and settings folders). The later launch forwards
// "tandrel://status" and waits for the instance's answer. Each repetition is one launch; read the
// median of the 20.
#include "tests/app/support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using tandrel::testing::ChildProcess;

class RunningInstance {
public:
    RunningInstance()
    {
        char pattern[] = "/tmp/tandrel-handoff-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        fs::create_directories(folder_ / "runtime");
        ::chmod((folder_ / "runtime").c_str(), 0700);
        fs::create_directories(folder_ / "config");
        environment_ = ChildProcess::environmentWith({
            {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
            {"TANDREL_CONFIG_DIR", (folder_ / "config").string()}, {"HOME", folder_.string()},
            {"TANDREL_AUDIO_BACKEND", "simulated"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string()}});
        instance_ = std::make_unique<ChildProcess>(std::vector<std::string> {TANDREL_EXECUTABLE}, environment_,
                                                   folder_ / "instance");
        // Ready once a launch is answered: the instance's event loop runs. No launch before the
        // instance's socket is there: one could claim in its place and never end.
        const auto socket = folder_ / "runtime" / "tandrel.instance";
        ready_ = tandrel::testing::waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(60))
            && tandrel::testing::waitUntil([&] { return launchOnce() == 0; }, std::chrono::seconds(60));
    }
    ~RunningInstance()
    {
        instance_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    bool ready() const { return ready_; }

    // One later launch, started and reaped here: its exit code, or -1.
    int launchOnce()
    {
        std::vector<std::string> argv = {TANDREL_EXECUTABLE, "tandrel://status"};
        std::vector<char*> arguments;
        for (auto& argument : argv)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment_)
            variables.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, arguments[0], nullptr, nullptr, arguments.data(), envp.data()) != 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path folder_;
    ChildProcess::Environment environment_;
    std::unique_ptr<ChildProcess> instance_;
    bool ready_ = false;
};

void BM_LaterLaunchHandOff(benchmark::State& state)
{
    static RunningInstance instance;
    if (!instance.ready()) {
        state.SkipWithError("the first instance did not start");
        return;
    }
    for (auto _ : state) {
        if (instance.launchOnce() != 0) {
            state.SkipWithError("a later launch did not hand over");
            return;
        }
    }
}
BENCHMARK(BM_LaterLaunchHandOff)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->UseRealTime();

} // namespace
