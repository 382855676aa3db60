// Stereo analysis of a realistic AirPlay calibration capture (4.4 s: the 4.0 s capture of an
// AirPlay pair with some lead-in and tail), one thread. Budget: under 150 ms at 48 kHz in a
// release build. The same windows correlated directly (lag by lag, the test oracle) show what the
// FFT saves; 96 kHz is reported beside.

#include "calibration/AcousticSyncCalibrator.h"
#include "calibration/CalibrationProbeSchedule.h"
#include "calibration/DirectPathDetector.h"
#include "platform/audio/SimulatedRoom.h"
#include "tests/calibration/support/DirectCorrelation.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace tandrel {
namespace {

struct Capture {
    CalibrationProbeSchedule schedule { true, 0.5f, CalibrationChannelTarget::stereoPair };
    SimulatedRoom::Recording recording;
};

// An AirPlay speaker on the left (1.26 s late, quiet) and a wired one on the right, with
// reflections, noise and hum.
Capture airPlayCapture(double rate)
{
    Capture capture;
    SimulatedRoom::Description room;
    room.speakers = { { true, 1263, 0.25f, { { 4.2, 0.5f }, { 11.0, 0.3f } } }, { true, 135, 0.9f, { { 6.5, 0.4f } } } };
    room.microphone.sampleRate = rate;
    room.microphone.clockSkewPpm = 12;
    room.noise = { 0.02, 42, 50, 0.01f };
    capture.recording = SimulatedRoom::render(room, SimulatedRoom::splitStereo(capture.schedule.interleavedStereo44k1),
        capture.schedule.sampleRate, 0.2, 4.4);
    return capture;
}

void BM_StereoAnalysis(benchmark::State& state)
{
    const Capture capture = airPlayCapture(double(state.range(0)));
    const auto& s = capture.schedule;
    const auto& r = capture.recording;
    for (auto _ : state) {
        auto result = AcousticSyncCalibrator::analyzeRecording(r.samples, r.sampleRate, r.originSample,
            s.warmupDurationSec, s.separationSec, s.chirpDurationSec, s.maxPathLatencySec, 0);
        if (!result.ok() || std::abs(result->delayMs - 1128.0f) > 0.5f)
            state.SkipWithError("the analysis did not find the room's delay");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_StereoAnalysis)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

// Both sides' detector windows, correlated directly: the analysis's main cost without the FFT.
void BM_DirectFormDetection(benchmark::State& state)
{
    const Capture capture = airPlayCapture(double(state.range(0)));
    const auto& s = capture.schedule;
    const auto& r = capture.recording;
    const double rate = r.sampleRate;
    struct Side {
        double offsetSec;
        double f0;
        double f1;
    };
    const Side sides[] = { { s.warmupDurationSec, AcousticSyncCalibrator::leftChirpF0, AcousticSyncCalibrator::leftChirpF1 },
        { s.warmupDurationSec + s.separationSec, AcousticSyncCalibrator::rightChirpF0,
            AcousticSyncCalibrator::rightChirpF1 } };
    for (auto _ : state) {
        for (const Side& side : sides) {
            const auto reference
                = AcousticSyncCalibrator::generateLogChirp(rate, s.chirpDurationSec, side.f0, side.f1, 0.022, 1.0f);
            const auto expected = r.originSample + std::int64_t(std::round(rate * side.offsetSec));
            const LagWindow window = clampedLagWindow(r.samples.size(), reference.size(),
                expected - std::int64_t(std::round(rate * 0.025)),
                expected + std::int64_t(std::round(rate * s.maxPathLatencySec)));
            auto magnitudes = testing::directCorrelationMagnitudes(
                r.samples, std::size_t(window.first), std::size_t(window.count), reference);
            const auto envelope = magnitudes; // the direct form has none: the magnitudes stand in
            auto found = locateDirectPath(magnitudes, envelope, rate, window.first, 0);
            benchmark::DoNotOptimize(found);
        }
    }
}
BENCHMARK(BM_DirectFormDetection)->Arg(48000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tandrel
