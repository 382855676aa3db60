/*
 * Checks how breaks in the audio are counted, by stretches and frames for each kind, and how they
 * are logged, at most one summary a second. The fixture supplies a clock that moves only when a
 * test moves it and a sink that keeps the lines, so no test has to sleep.
 */
#include "platform/audio/AudioContinuity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

struct ContinuityLog {
    std::vector<std::string> lines;
    MonotonicTime now { std::chrono::seconds(100) };
    // Both callbacks use members of this object, so those are declared first and the object must
    // stay where it was built.
    AudioContinuity continuity { "Capture", 48000, [this](const std::string& line) { lines.push_back(line); },
        [this] { return now; } };
};

TEST(AudioContinuityTest, CountsStretchesAndFramesOfEachKind)
{
    ContinuityLog log;
    log.continuity.record(AudioContinuity::Kind::inserted, 480, "a stream ran dry");
    // The final `true` continues the stretch before it: the frames add up to 960 but the stretches
    // stay at 1.
    log.continuity.record(AudioContinuity::Kind::inserted, 480, "a stream ran dry", true);
    log.continuity.record(AudioContinuity::Kind::dropped, 960, "rate drift");
    const AudioContinuity::Counts expected { 1, 960, 1, 960 };
    EXPECT_EQ(log.continuity.counts(), expected);
}

TEST(AudioContinuityTest, LogsAtMostOneSummaryLineASecond)
{
    ContinuityLog log;
    log.continuity.record(AudioContinuity::Kind::inserted, 480, "a stream ran dry");
    ASSERT_EQ(log.lines.size(), 1u);
    // 480 frames at 48000 Hz are 10 ms.
    EXPECT_EQ(log.lines[0], "Capture: inserted silence of 10 ms in 1 stretch (a stream ran dry)");

    // Within the second: counted, logged later together.
    log.now += 300ms;
    log.continuity.record(AudioContinuity::Kind::dropped, 960, "rate drift");
    log.now += 300ms;
    log.continuity.record(AudioContinuity::Kind::dropped, 960, "rate drift");
    log.continuity.flush();
    // Only 600 ms have passed since the first line, so even a flush must hold the summary back.
    EXPECT_EQ(log.lines.size(), 1u);

    log.now += 500ms;
    log.continuity.flush();
    ASSERT_EQ(log.lines.size(), 2u);
    // Now 1100 ms after the first line, the two drops come out together: 2 * 960 = 1920 frames, or
    // 40 ms. The silence already logged is not repeated.
    EXPECT_EQ(log.lines[1], "Capture: dropped audio of 40 ms in 2 stretches (rate drift)");

    // Nothing owed: a flush logs nothing.
    log.now += 5s;
    log.continuity.flush();
    EXPECT_EQ(log.lines.size(), 2u);
}

} // namespace
} // namespace tandrel
