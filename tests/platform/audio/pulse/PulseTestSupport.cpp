/*
 * Points the test process at a private sound server, plays tones into it from a helper process,
 * records what comes out and measures the tones in the recording. The server address, kind and
 * process id come from small text files in the directory PULSE_TEST_DIR names.
 * usePrivatePulseServer has to run first, because the libpulse clients here, pactl and the tone
 * helper find the server through the environment it sets. The two recorders append interleaved
 * stereo floats to a shared record from a thread of their own, and tests wait on that record. The
 * measuring functions at the end are plain arithmetic over such samples.
 */
#include "tests/platform/audio/pulse/PulseTestSupport.h"

#include "tests/platform/audio/pulse/LibpulseSanitizerSuppressions.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/TreePath.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <numeric>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the tone helper inherits PULSE_SERVER as set below and plays to the
// private server.
extern char** environ;

namespace tandrel::testing {

// Returns an empty string once the environment is set, otherwise the reason the server can't be
// used. A file named "unavailable" wins over a server address, and its first line is that reason.
std::string usePrivatePulseServer()
{
    const char* dir = std::getenv("PULSE_TEST_DIR");
    if (!dir)
        return "PULSE_TEST_DIR is not set (run the test through CTest, which starts the daemon)";
    if (std::ifstream(std::string(dir) + "/unavailable"))
        return firstLine(std::string(dir) + "/unavailable");
    const std::string server = firstLine(std::string(dir) + "/server");
    if (server.empty())
        return "the fixture left no server address in " + std::string(dir);
    // Never the user's own daemon: everything in this process talks to the private one.
    setenv("PULSE_SERVER", server.c_str(), 1);
    // PULSE_COOKIE would override where libpulse looks for its authentication cookie, so a value
    // inherited from the user's session must not reach the private server's clients.
    unsetenv("PULSE_COOKIE");
    return {};
}

std::optional<PrivateServer> privateServer()
{
    const char* dir = std::getenv("PULSE_TEST_DIR");
    if (!dir)
        return std::nullopt;
    PrivateServer server;
    server.kind = firstLine(std::string(dir) + "/kind");
    // On PipeWire the id is that of the pipewire process, kept in a file of its own. A missing or
    // garbled number becomes 0 through atoi and is refused below: kill() with 0 would signal the
    // test's own process group.
    const std::string core = firstLine(std::string(dir) + (server.kind == "pipewire" ? "/pipewire.pid" : "/pid"));
    server.core = pid_t(std::atoi(core.c_str()));
    if (server.kind.empty() || server.core <= 0)
        return std::nullopt;
    return server;
}

// Runs the daemon script and blocks until it returns. True takes both an exit status of 0 and a
// server address in the directory. The environment is left as it is, so clients go on using the
// address set earlier.
bool restartPrivateServer()
{
    const char* dir = std::getenv("PULSE_TEST_DIR");
    if (!dir)
        return false;
    const std::string kind = firstLine(std::string(dir) + "/kind");
    const std::string command = tandrel::test::treePath(TANDREL_PULSE_TEST_DAEMON_SCRIPT) + " start " + dir + " "
        + (kind.empty() ? std::string("pulseaudio") : kind);
    return std::system(command.c_str()) == 0 && !firstLine(std::string(dir) + "/server").empty();
}

// Runs through the shell, so the arguments need shell quoting where they hold special characters.
// A non-zero exit fails the test with pactl's own message, which is why stderr is merged into the
// output.
std::optional<std::string> pactl(const std::string& arguments)
{
    const std::string command = "pactl " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    std::array<char, 512> chunk {};
    // Reads to the end of the output before pclose: closing early could break pactl's writes and
    // turn a good run into a failed status.
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << command << ": " << output;
        return std::nullopt;
    }
    return output;
}

// Joins two listings, since a sink input names its sink by index and not by name. With a sink line
// "3 speakers" and an input line "12 3", asking for "speakers" gives 12. An unknown sink and a
// failed listing both give an empty result.
std::vector<std::uint32_t> sinkInputsOn(const std::string& sink)
{
    std::vector<std::uint32_t> inputs;
    const auto sinks = pactl("list short sinks");
    const auto listed = pactl("list short sink-inputs");
    if (!sinks || !listed)
        return inputs;
    std::string sinkIndex;
    std::istringstream sinkLines(*sinks);
    for (std::string line; std::getline(sinkLines, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        if (name == sink)
            sinkIndex = index;
    }
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, on;
        fields >> index >> on;
        // Without the check for an empty index, an unknown sink would match a blank line, and
        // stoul would throw on its empty text.
        if (!sinkIndex.empty() && on == sinkIndex)
            inputs.push_back(std::uint32_t(std::stoul(index)));
    }
    return inputs;
}

// The helper's arguments go by position; the three for a burst are added together or not at all.
TestTone::TestTone(double frequencyHz, double amplitude, const std::string& sink, const std::string& applicationID,
    std::optional<Burst> burst)
{
    std::vector<std::string> arguments { std::to_string(frequencyHz), std::to_string(amplitude), sink, applicationID };
    if (burst) {
        arguments.push_back("cue");
        arguments.push_back(std::to_string(burst->toneSeconds));
        arguments.push_back(std::to_string(burst->latency.count()));
    }
    spawn(arguments);
}

TestTone::TestTone(const Triangle& triangle)
{
    // No burst (a silence of 0 and a tone of a day), the latency last.
    spawn({ "triangle", std::to_string(triangle.amplitude), triangle.sink, "org.tandrel.test.triangle", "0", "86400",
        std::to_string(triangle.latency.count()) });
}

// Starts the helper with its stdout on a pipe and returns once it has reported or the wait has
// ended. The parent closes its own write end after the spawn, so a helper that dies early shows up
// as end of file instead of a full timeout.
void TestTone::spawn(const std::vector<std::string>& arguments)
{
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = tandrel::test::treePath(TANDREL_TEST_TONE_PATH);
    // These pointers refer into program and arguments, which both outlive the spawn call; the cast
    // is there because posix_spawn takes char* without writing through it.
    std::vector<char*> argv { program.data() };
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number instead of setting errno. The pid is unspecified after
    // a failure, so it becomes -1, which cue() and the destructor pass over.
    if (spawned != 0) {
        ::close(out[0]);
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        return;
    }
    // The helper says "playing" once its stream is open.
    pollfd wait { out[0], POLLIN, 0 };
    std::string said;
    // The line may come in pieces, so they are gathered up to the newline. The 5 seconds bound
    // each wait for more output, not the whole loop.
    while (said.find('\n') == std::string::npos && ::poll(&wait, 1, 5000) > 0) {
        char c[64];
        const ssize_t n = ::read(out[0], c, sizeof c);
        if (n <= 0)
            break;
        said.append(c, std::size_t(n));
    }
    ::close(out[0]);
    // rfind from position 0 tests the prefix only: "playing\n" passes, "not playing" doesn't.
    playing_ = said.rfind("playing", 0) == 0;
    if (!playing_)
        ADD_FAILURE() << "the test tone did not start";
}

void TestTone::cue() const
{
    if (pid_ > 0)
        ::kill(pid_, SIGUSR1);
}

// Waits for the helper to exit as well as signalling it, so it leaves no zombie and its stream
// doesn't reach into the next test.
TestTone::~TestTone()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

SourceRecording::SourceRecording(const std::string& source)
{
    reader_ = std::thread([this, source] {
        const pa_sample_spec sampleSpec { PA_SAMPLE_FLOAT32LE, std::uint32_t(kTestRate), 2 };
        pa_buffer_attr attributes {};
        attributes.maxlength = std::uint32_t(-1);
        // A fragment is 480 frames of two 4-byte floats, 3840 bytes, the same size as the block
        // read below. The maxlength of -1 leaves that limit to the server.
        attributes.fragsize = 480 * 8;
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "tandrel test recorder", PA_STREAM_RECORD, source.c_str(), "record",
            &sampleSpec, nullptr, &attributes, &error);
        if (!stream) {
            recorded.update([&](Recorded& r) { r.error = "cannot record " + source + ": " + pa_strerror(error); });
            return;
        }
        std::vector<float> block(480 * 2);
        // The flag is looked at between blocks, so the destructor's join waits for the read in
        // progress.
        while (!stop_.load()) {
            if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
                recorded.update([&](Recorded& r) { r.error = "recording " + source + ": " + pa_strerror(error); });
                break;
            }
            recorded.update([&](Recorded& r) { r.samples.insert(r.samples.end(), block.begin(), block.end()); });
        }
        pa_simple_free(stream);
    });
}

SourceRecording::~SourceRecording()
{
    stop_.store(true);
    reader_.join();
}

// Records a single sink input from its sink's monitor. The constructor waits for the context to be
// ready, but samples arrive later on the mainloop's thread; a failure is left in the record's
// error.
SinkInputRecording::SinkInputRecording(const std::string& sinkMonitor, std::uint32_t sinkInput)
{
    auto fail = [&](const std::string& what) {
        recorded.update([&](SourceRecording::Recorded& r) {
            r.error = what + ": " + (context_ ? pa_strerror(pa_context_errno(context_)) : "no context");
        });
    };
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "tandrel test reader");
    // Set before the loop starts, so no state change goes unsignalled; the wait below wakes only
    // through this signal.
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 || pa_threaded_mainloop_start(loop_) < 0) {
        fail("cannot connect");
        return;
    }
    // From here the loop's thread is running, so libpulse objects are touched only under its lock.
    // The wait releases the lock while it sleeps, and a failed or terminated context ends it too.
    pa_threaded_mainloop_lock(loop_);
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) && pa_context_get_state(context_) != PA_CONTEXT_READY)
        pa_threaded_mainloop_wait(loop_);
    const pa_sample_spec sampleSpec { PA_SAMPLE_FLOAT32LE, std::uint32_t(kTestRate), 2 };
    if (pa_context_get_state(context_) == PA_CONTEXT_READY)
        stream_ = pa_stream_new(context_, "tandrel test reader", &sampleSpec, nullptr);
    if (stream_) {
        // libpulse takes the monitored input only before the stream connects.
        pa_stream_set_monitor_stream(stream_, sinkInput);
        pa_stream_set_read_callback(stream_, readable, this);
        pa_buffer_attr attributes {};
        attributes.maxlength = attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = 480 * 8;
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, sinkMonitor.c_str(), &attributes, flags) < 0)
            fail("cannot record sink input " + std::to_string(sinkInput));
    } else {
        fail("cannot record sink input " + std::to_string(sinkInput));
    }
    pa_threaded_mainloop_unlock(loop_);
}

void SinkInputRecording::readable(pa_stream* stream, std::size_t, void* userdata)
{
    auto* self = static_cast<SinkInputRecording*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Zero bytes means the buffer is empty and there is nothing to drop. Null data with a size is
    // a hole, filled with zeros to keep later samples at their right time: 3840 bytes become 960
    // zeros. Each fragment must be dropped, or peek returns it again.
    while (pa_stream_peek(stream, &data, &bytes) >= 0 && bytes > 0) {
        const auto* samples = static_cast<const float*>(data);
        const std::size_t count = bytes / sizeof(float);
        self->recorded.update([&](SourceRecording::Recorded& r) {
            if (samples)
                r.samples.insert(r.samples.end(), samples, samples + count);
            else
                r.samples.resize(r.samples.size() + count, 0.0f); // a hole: nothing played there
        });
        pa_stream_drop(stream);
    }
}

// The callback goes first, under the lock, so readable can't run on an object being destroyed. The
// lock is released before the stop, which joins the loop's thread and would deadlock if that
// thread still needed it.
SinkInputRecording::~SinkInputRecording()
{
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

std::vector<float> recordSource(const std::string& source, std::chrono::milliseconds duration)
{
    // Counts floats, not frames: at a rate of 48000, 250 ms is 12000 frames and so 24000 floats.
    // The recorder may overshoot, so the result is trimmed to this.
    const auto count = std::size_t(double(duration.count()) * kTestRate / 1000.0) * 2;
    SourceRecording recording(source);
    // The server delivers that much in about as long; the rest is a liveness limit.
    recording.recorded.waitFor(
        [&](const SourceRecording::Recorded& r) { return r.samples.size() >= count || !r.error.empty(); },
        duration + std::chrono::seconds(60));
    SourceRecording::Recorded recorded = recording.recorded.get();
    if (recorded.samples.size() < count) {
        ADD_FAILURE() << "recorded " << recorded.samples.size() / 2 << " frames of " << source << ", not " << count / 2
                      << (recorded.error.empty() ? "" : ": " + recorded.error);
        return {};
    }
    recorded.samples.resize(count);
    return recorded.samples;
}

namespace {

// Hann-windowed single-bin DFTs over 50 ms blocks: a player that runs a fraction of a percent fast
// or slow (drift correction) still measures its full level in each, and a tone 100 Hz away leaks
// almost nothing into the bin.
std::vector<double> blockAmplitudes(
    std::span<const float> interleaved, int channel, double frequencyHz, double sampleRate)
{
    // At 48000 a block is 2400 frames. 5000 frames give two blocks and the last 200 are ignored;
    // fewer than 2400 give none.
    const std::size_t block = std::size_t(sampleRate / 20);
    const std::size_t frames = interleaved.size() / 2;
    std::vector<double> amplitudes;
    for (std::size_t start = 0; start + block <= frames; start += block) {
        double re = 0;
        double im = 0;
        double weights = 0;
        for (std::size_t f = 0; f < block; ++f) {
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(f) / double(block - 1));
            const double phase = 2 * std::numbers::pi * frequencyHz * double(start + f) / sampleRate;
            const double x = interleaved[2 * (start + f) + std::size_t(channel)] * window;
            re += x * std::cos(phase);
            im += x * std::sin(phase);
            weights += window;
        }
        // A real tone puts half its amplitude into this bin, hence the 2, and dividing by the
        // window's sum undoes its weighting: a 0.3 tone sums to 0.15 times the weights and comes
        // out as 0.3.
        amplitudes.push_back(2 * std::sqrt(re * re + im * im) / weights);
    }
    return amplitudes;
}

} // namespace

// The mean over the blocks, so gaps lower it: a 0.3 tone present in half of them measures about
// 0.15.
double toneAmplitude(std::span<const float> interleaved, int channel, double frequencyHz, double sampleRate)
{
    const auto amplitudes = blockAmplitudes(interleaved, channel, frequencyHz, sampleRate);
    if (amplitudes.empty())
        return 0;
    return std::accumulate(amplitudes.begin(), amplitudes.end(), 0.0) / double(amplitudes.size());
}

// The median block, so a few silent or disturbed blocks don't move it. With an even count it takes
// the upper middle: 0, 0, 0.3, 0.3 gives 0.3.
double toneLevel(std::span<const float> interleaved, int channel, double frequencyHz, double sampleRate)
{
    auto amplitudes = blockAmplitudes(interleaved, channel, frequencyHz, sampleRate);
    if (amplitudes.empty())
        return 0;
    const auto middle = amplitudes.begin() + std::ptrdiff_t(amplitudes.size() / 2);
    std::nth_element(amplitudes.begin(), middle, amplitudes.end());
    return *middle;
}

// Covers the whole band, not one frequency; a lone sine of amplitude 0.3 gives about 0.212.
double rootMeanSquare(std::span<const float> interleaved, int channel)
{
    const std::size_t frames = interleaved.size() / 2;
    if (frames == 0)
        return 0;
    double sum = 0;
    for (std::size_t f = 0; f < frames; ++f)
        sum += double(interleaved[2 * f + std::size_t(channel)]) * interleaved[2 * f + std::size_t(channel)];
    return std::sqrt(sum / double(frames));
}

} // namespace tandrel::testing
