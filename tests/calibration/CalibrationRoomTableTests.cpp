// How far the stereo analysis lands from the truth in rooms with reflections close behind the
// direct sound, band-limited speakers and noise, with speakers 0 to 500 ms apart at 44.1 and
// 48 kHz. Each group of rooms is drawn from a fixed seed and prints its error distribution.
// Where every reflection comes at least 1 ms after the direct sound, 95 % of raw delays are
// within 0.1 ms and none beyond 0.25 ms; closer reflections never cost the direct path.

#include "tests/calibration/CalibrationTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <random>

namespace tandrel {
namespace {

using namespace testing;
using Room = SimulatedRoom::Description;
using Reflection = SimulatedRoom::Reflection;

// A second-order Butterworth section (high- or low-pass) run over a signal in place.
void butterworth(std::vector<float>& signal, double rate, double cornerHz, bool highPass)
{
    const double w = 2 * std::numbers::pi * cornerHz / rate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    const double b1 = (highPass ? -(1 + c) : 1 - c) / a0;
    const double b0 = (highPass ? (1 + c) / 2 : (1 - c) / 2) / a0;
    const double a1 = -2 * c / a0;
    const double a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& sample : signal) {
        const double x = sample;
        const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        sample = float(y);
    }
}

struct RoomSetup {
    Room room;
    bool bandLimited = false;
};

struct Errors {
    std::vector<double> raw; // of the raw delay, ms
    std::vector<double> arrivals; // of each side's arrival, ms
};

struct Outcome {
    double rawDelayMs = 0;
    double leftArrivalMs = 0;
    double rightArrivalMs = 0;
    float delayMs = 0;
};

// The pair's probe in the room. The raw delay (the scheduled gap minus the measured one, before
// the dead band and rounding) follows from the two arrivals, which the analysis reports from
// the windows' expected positions; with no input latency and positive arrivals nothing is
// clipped.
Outcome analyse(const RoomSetup& setup)
{
    CalibrationProbeSchedule schedule(false, 0.5f, CalibrationChannelTarget::stereoPair);
    auto signals = SimulatedRoom::splitStereo(schedule.interleavedStereo44k1);
    if (setup.bandLimited) {
        for (auto& signal : signals) {
            butterworth(signal, schedule.sampleRate, 150, true);
            butterworth(signal, schedule.sampleRate, 8000, false);
        }
    }
    const double leadIn = 0.1;
    const RoomTake take { schedule,
        SimulatedRoom::render(setup.room, signals, schedule.sampleRate, leadIn,
            leadIn + schedule.totalCaptureDurationSec() + 0.2) };
    const auto result = analyzeStereo(take);
    EXPECT_TRUE(result.ok()) << result.error().message;
    if (!result.ok())
        return {};
    const double r = take.recording.sampleRate;
    const double w = schedule.warmupDurationSec;
    const double s = schedule.separationSec;
    const double scheduledGapMs = (std::round(r * (w + s)) - std::round(r * w)) / r * 1000;
    return { s * 1000 - (result->rightArrivalMs - result->leftArrivalMs + scheduledGapMs), result->leftArrivalMs,
        result->rightArrivalMs, result->delayMs };
}

// The delay the analysis stores for a raw one: 0 within the 0.45 ms dead band, otherwise the
// nearest 0.1 ms.
float storedDelay(double raw)
{
    const auto value = float(raw);
    return std::abs(value) < 0.45f ? 0.0f : std::round(value * 10) / 10;
}

struct Stats {
    double median = 0;
    double p95 = 0;
    double worst = 0;
    double withinTenth = 0; // share within 0.1 ms
};

Stats stats(std::vector<double> errors)
{
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[std::size_t(std::ceil(q * double(errors.size()))) - 1]; };
    const auto within = std::count_if(errors.begin(), errors.end(), [](double e) { return e <= 0.1; });
    return { at(0.5), at(0.95), errors.back(), double(within) / double(errors.size()) };
}

// Two speakers 0 to 500 ms apart, on either side, at 44.1 or 48 kHz.
Room pairRoom(std::mt19937& random, int index)
{
    std::uniform_real_distribution<double> first(3, 200);
    std::uniform_real_distribution<double> apart(0, 500);
    std::uniform_real_distribution<float> gain(0.4f, 0.9f);
    double left = first(random);
    double right = left + apart(random);
    if (index % 2 == 1)
        std::swap(left, right);
    return twoSpeakerRoom(left, right, index % 4 < 2 ? 48000 : 44100, gain(random), gain(random));
}

std::vector<Reflection> threeReflections(std::mt19937& random, bool bothPolarities, double earliestMs)
{
    std::uniform_real_distribution<double> delay(earliestMs, 4.3);
    std::uniform_real_distribution<float> gain(0.2f, 0.9f);
    std::bernoulli_distribution negative(bothPolarities ? 0.5 : 0.0);
    std::vector<Reflection> reflections;
    for (int i = 0; i < 3; ++i) {
        const float g = gain(random);
        reflections.push_back({ delay(random), negative(random) ? -g : g });
    }
    return reflections;
}

struct Group {
    const char* name;
    bool nearReflections; // some reflection within 1 ms of the direct sound
    std::function<std::vector<RoomSetup>()> rooms;
};

std::vector<RoomSetup> singleReflections(bool nearOnes)
{
    std::mt19937 random(37001);
    std::vector<RoomSetup> setups;
    int index = 0;
    for (double delayMs : { 0.25, 0.5, 0.75, 1.0, 2.0, 3.0 }) {
        if ((delayMs < 1) != nearOnes)
            continue;
        for (float gain : { 0.3f, 0.5f, 0.9f, -0.9f }) {
            Room room = pairRoom(random, index);
            room.speakers[std::size_t(index % 2)].reflections = { { delayMs, gain } };
            setups.push_back({ room, false });
            ++index;
        }
    }
    return setups;
}

std::vector<RoomSetup> reflectiveRooms(unsigned seed, int count, bool bothPolarities, double earliestMs,
    bool bandLimited = false, double snrDB = 0)
{
    std::mt19937 random(seed);
    std::vector<RoomSetup> setups;
    for (int i = 0; i < count; ++i) {
        Room room = pairRoom(random, i);
        for (auto& speaker : room.speakers)
            speaker.reflections = threeReflections(random, bothPolarities, earliestMs);
        if (snrDB > 0) {
            // Against the quieter speaker's chirp (amplitude 0.5, a sine's RMS).
            const double quieter = std::min(room.speakers[0].gain, room.speakers[1].gain) * 0.5 / std::sqrt(2.0);
            room.noise = { quieter / std::pow(10, snrDB / 20), seed + unsigned(i), 0, 0 };
        }
        setups.push_back({ room, bandLimited });
    }
    return setups;
}

// The shortest carrier cycle of the two chirps (the right one's 3100 Hz): an error this large
// means an arrival was taken a lobe away from the direct sound's.
constexpr double kCarrierCycleMs = 1000.0 / 3100;

class RoomTable : public ::testing::TestWithParam<Group> {};

TEST_P(RoomTable, RawDelayAndArrivals)
{
    const Group& group = GetParam();
    Errors errors;
    int index = 0;
    for (const RoomSetup& setup : group.rooms()) {
        const double left = setup.room.speakers[0].pathLatencyMs;
        const double right = setup.room.speakers[1].pathLatencyMs;
        SCOPED_TRACE(::testing::Message() << "room " << index++ << ": L " << left << " R " << right << " at "
                                          << setup.room.microphone.sampleRate);
        const Outcome outcome = analyse(setup);
        errors.raw.push_back(std::abs(outcome.rawDelayMs - (left - right)));
        errors.arrivals.push_back(std::abs(outcome.leftArrivalMs - left));
        errors.arrivals.push_back(std::abs(outcome.rightArrivalMs - right));
        // What is stored is the raw delay through the dead band and the 0.1 ms rounding.
        EXPECT_EQ(outcome.delayMs, storedDelay(outcome.rawDelayMs)) << outcome.rawDelayMs;
    }
    const Stats raw = stats(errors.raw);
    const Stats arrivals = stats(errors.arrivals);
    std::cout << std::fixed << std::setprecision(3) << group.name << " | " << errors.raw.size() << " rooms | raw delay "
              << raw.median << " / " << raw.p95 << " / " << raw.worst << " ms (" << std::setprecision(0)
              << raw.withinTenth * 100 << " % within 0.1 ms) | arrivals " << std::setprecision(3) << arrivals.median
              << " / " << arrivals.p95 << " / " << arrivals.worst << " ms (median / p95 / worst)\n";
    if (group.nearReflections) {
        EXPECT_LT(raw.worst, kCarrierCycleMs);
        EXPECT_LT(arrivals.worst, kCarrierCycleMs);
    } else {
        EXPECT_GE(raw.withinTenth, 0.95);
        EXPECT_LE(raw.worst, 0.25);
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, RoomTable,
    ::testing::Values(Group { "oneReflectionAt1To3Ms", false, [] { return singleReflections(false); } },
        Group { "threeReflections1To4Ms", false, [] { return reflectiveRooms(37101, 40, true, 1.0); } },
        Group { "threeReflections1To4MsPositive", false, [] { return reflectiveRooms(37201, 40, false, 1.0); } },
        Group { "bandLimited1To4Ms", false, [] { return reflectiveRooms(37301, 16, true, 1.0, true); } },
        Group { "snr20dB1To4Ms", false, [] { return reflectiveRooms(37401, 16, true, 1.0, false, 20); } },
        Group { "oneReflectionAt0_25To0_75Ms", true, [] { return singleReflections(true); } },
        Group { "threeReflections0_3To4Ms", true, [] { return reflectiveRooms(37501, 40, true, 0.3); } },
        Group { "threeReflections0_3To4MsPositive", true, [] { return reflectiveRooms(37601, 40, false, 0.3); } },
        Group { "bandLimitedSnr20dB0_3To4Ms", true, [] { return reflectiveRooms(37701, 16, true, 0.3, true, 20); } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tandrel
