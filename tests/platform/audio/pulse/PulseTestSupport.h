#pragma once

#include "tests/platform/audio/AudioTestSupport.h"
#include "tests/support/QuietSkip.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace tandrel::testing {

// The private daemon that the CTest fixture starts (tests/platform/audio/pulse/pulse-test-daemon.sh)
// in the directory PULSE_TEST_DIR names. Points PULSE_SERVER at it and returns an empty text, or
// returns why it cannot run (the test then skips with that reason, or fails under CI).
std::string usePrivatePulseServer();

#define TANDREL_SKIP_WITHOUT_PULSE()                                                                                   \
    do {                                                                                                               \
        if (const std::string reason = ::tandrel::testing::usePrivatePulseServer(); !reason.empty())                   \
            TANDREL_QUIET_SKIP("no private PulseAudio daemon: " + reason);                                             \
    } while (false)

// The fixture's server: its kind ("pulseaudio" or "pipewire") and the process whose death takes
// the PulseAudio protocol with it (the PulseAudio daemon; pipewire, which pipewire-pulse follows).
struct PrivateServer {
    std::string kind;
    pid_t core = -1;
};
std::optional<PrivateServer> privateServer();
// Starts the fixture's server again in its directory, with its devices (after a test killed it);
// whether it runs.
bool restartPrivateServer();

inline constexpr const char* kTestSpeakers = "test_speakers";
inline constexpr const char* kTestUSB = "test_usb";
inline constexpr const char* kTestBluetooth = "test_bluetooth";
inline constexpr const char* kTestVirtual = "test_virtual";
inline constexpr double kTestRate = 48000;

// Runs pactl with the arguments against the private server; its standard output, or none when it
// failed.
std::optional<std::string> pactl(const std::string& arguments);
// The sink-input indices playing on a sink, by the sink's name.
std::vector<std::uint32_t> sinkInputsOn(const std::string& sink);

// Another process that plays a sine on a sink (the default when empty) until destroyed.
class TestTone {
public:
    // A sine that sounds for a while only, once cued (silence before and afterwards).
    struct Burst {
        double toneSeconds = 0;
        std::chrono::milliseconds latency { 20 }; // of buffer in the server
    };

    TestTone(double frequencyHz, double amplitude, const std::string& sink = "", const std::string& applicationID = "",
        std::optional<Burst> burst = std::nullopt);
    // A triangle wave instead, whose every frame is predictable: from -amplitude to +amplitude and
    // back in 2 * kTriangleHalfPeriod frames, played with `latency` of buffer in the server.
    struct Triangle {
        double amplitude = 0.5;
        std::string sink;
        std::chrono::milliseconds latency { 200 };
    };
    static constexpr int kTriangleHalfPeriod = 4099; // frames at 48 kHz; prime, so no cut repeats it
    explicit TestTone(const Triangle& triangle);
    ~TestTone();
    TestTone(const TestTone&) = delete;
    TestTone& operator=(const TestTone&) = delete;

    // False when the helper could not start or open its stream (the reason was reported).
    bool isPlaying() const { return playing_; }
    pid_t pid() const { return pid_; }
    // Starts a burst's sine, at the next block the helper writes.
    void cue() const;

private:
    void spawn(const std::vector<std::string>& arguments);

    pid_t pid_ = -1;
    bool playing_ = false;
};

// Records a source of the private server from construction to destruction, in blocks of 10 ms:
// interleaved stereo float at 48 kHz, every frame the server delivers, on the server's clock.
class SourceRecording {
public:
    struct Recorded {
        std::vector<float> samples;
        std::string error; // why the recording stopped; empty while it runs
    };

    explicit SourceRecording(const std::string& source);
    ~SourceRecording();
    SourceRecording(const SourceRecording&) = delete;
    SourceRecording& operator=(const SourceRecording&) = delete;

    Watched<Recorded> recorded;

private:
    std::atomic<bool> stop_ { false };
    std::thread reader_;
};

// Records what one sink input plays (that stream alone, from the monitor of the sink it plays on)
// from construction to destruction: interleaved stereo float at 48 kHz. A reader of the same audio
// as a capture of that application, beside it.
class SinkInputRecording {
public:
    SinkInputRecording(const std::string& sinkMonitor, std::uint32_t sinkInput);
    ~SinkInputRecording();
    SinkInputRecording(const SinkInputRecording&) = delete;
    SinkInputRecording& operator=(const SinkInputRecording&) = delete;

    Watched<SourceRecording::Recorded> recorded;

private:
    static void readable(pa_stream* stream, std::size_t bytes, void* userdata);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

// Records a source of the private server for `duration`: interleaved stereo float at 48 kHz.
std::vector<float> recordSource(const std::string& source, std::chrono::milliseconds duration);

// Amplitude of the sine at `frequencyHz` in one channel of interleaved stereo (at least 50 ms),
// averaged over its 50 ms blocks: a block without the tone (or with it) moves it.
double toneAmplitude(std::span<const float> interleaved, int channel, double frequencyHz, double sampleRate);
// The median of those blocks: the level the tone plays at, which a piece of it that the server lost
// does not move.
double toneLevel(std::span<const float> interleaved, int channel, double frequencyHz, double sampleRate);
double rootMeanSquare(std::span<const float> interleaved, int channel);

} // namespace tandrel::testing
