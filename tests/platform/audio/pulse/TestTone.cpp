// A second process for the backend's tests: plays a sine through libpulse until it is killed.
//   tandrel_test_tone FREQUENCY_HZ AMPLITUDE [SINK] [APPLICATION_ID] [SILENCE_S TONE_S] [LATENCY_MS]
// With SILENCE_S and TONE_S the sine sounds only for TONE_S seconds after SILENCE_S seconds of
// silence (then silence again); SILENCE_S "cue" keeps it silent until SIGUSR1 instead. LATENCY_MS
// is the stream's target latency (20 ms by default).
// FREQUENCY_HZ "triangle" plays a triangle wave instead, from -AMPLITUDE to +AMPLITUDE and back in
// 2 x 4099 frames. Writes "playing" on stdout once the stream is open.
#include "tests/platform/audio/pulse/LibpulseSanitizerSuppressions.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kHalfPeriod = 4099;

volatile std::sig_atomic_t cued = 0;

// From -1 up to +1 in kHalfPeriod frames, and back.
double triangleAt(std::uint64_t frame)
{
    const std::uint64_t phase = frame % (2 * kHalfPeriod);
    const double rise = double(phase <= kHalfPeriod ? phase : 2 * kHalfPeriod - phase) / double(kHalfPeriod);
    return 2 * rise - 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FREQUENCY_HZ AMPLITUDE [SINK] [APPLICATION_ID]\n", argv[0]);
        return 2;
    }
    const bool triangle = std::string(argv[1]) == "triangle";
    const double frequency = triangle ? 0 : std::atof(argv[1]);
    const double amplitude = std::atof(argv[2]);
    const char* sink = argc > 3 && argv[3][0] != '\0' ? argv[3] : nullptr;
    if (argc > 4) {
        const std::string properties = std::string("application.id=") + argv[4];
        setenv("PULSE_PROP", properties.c_str(), 1);
    }

    const pa_sample_spec sampleSpec { PA_SAMPLE_FLOAT32LE, 48000, 2 };
    std::uint64_t toneFrom = 0;
    std::uint64_t toneUntil = UINT64_MAX;
    std::uint64_t toneFrames = UINT64_MAX;
    const bool onCue = argc > 6 && std::string(argv[5]) == "cue";
    if (argc > 6) {
        toneFrames = std::uint64_t(std::llround(std::atof(argv[6]) * sampleSpec.rate));
        toneFrom = onCue ? UINT64_MAX : std::uint64_t(std::llround(std::atof(argv[5]) * sampleSpec.rate));
        toneUntil = onCue ? UINT64_MAX : toneFrom + toneFrames;
    }
    if (onCue) {
        struct sigaction action {};
        action.sa_handler = [](int) { cued = 1; };
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
    }
    const double latencyMs = argc > 7 ? std::atof(argv[7]) : 20.0;
    pa_buffer_attr attributes {};
    attributes.maxlength = std::uint32_t(-1);
    // 20 ms by default: the tone starts and stops promptly.
    attributes.tlength = std::uint32_t(std::lround(latencyMs / 1000 * sampleSpec.rate)) * 8;
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(
        nullptr, "tandrel test tone", PA_STREAM_PLAYBACK, sink, "tone", &sampleSpec, nullptr, &attributes, &error);
    if (!stream) {
        std::fprintf(stderr, "tandrel_test_tone: %s\n", pa_strerror(error));
        return 1;
    }
    std::printf("playing\n");
    std::fflush(stdout);

    std::vector<float> block(480 * 2);
    for (std::uint64_t frame = 0;;) {
        if (onCue && cued && toneFrom == UINT64_MAX) {
            toneFrom = frame;
            toneUntil = frame + toneFrames;
        }
        for (std::size_t f = 0; f < 480; ++f, ++frame) {
            const bool sounding = frame >= toneFrom && frame < toneUntil;
            const auto sample = !sounding ? 0.0f
                : triangle             ? float(amplitude * triangleAt(frame))
                                       : float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / sampleSpec.rate));
            block[2 * f] = sample;
            block[2 * f + 1] = sample;
        }
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "tandrel_test_tone: %s\n", pa_strerror(error));
            pa_simple_free(stream);
            return 1;
        }
    }
}
