#include "selftest/IsolationRound.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

constexpr double kT0 = 1'800'000'000.0;

// An isolation round as the recorder keeps it: quanta every 10 ms before and during isolation,
// the exit requested at 1 s and returned at 1.02 s, with 0.6 s meant after it; the post phase's
// quanta at the given offsets (seconds from kT0).
PhasePeakRecorder::Snapshot roundWithPost(const std::vector<double>& post)
{
    PhasePeakRecorder::Snapshot s;
    for (double t = 0.0; t < 0.5; t += 0.01)
        s.buckets[0].push_back({ kT0 + t, 0.5f });
    for (double t = 0.5; t < 0.995; t += 0.01)
        s.buckets[1].push_back({ kT0 + t, 0.0f });
    for (double t : post)
        s.buckets[2].push_back({ kT0 + t, 0.5f });
    return s;
}

// Every 10 ms from `from` to `to`.
std::vector<double> steady(double from, double to)
{
    std::vector<double> times;
    for (double t = from; t < to - 1e-9; t += 0.01)
        times.push_back(t);
    return times;
}

std::vector<double> join(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const IsolationRequests kRequests { kT0 + 0.5, kT0 + 1.0, kT0 + 1.02, 0.6 };

struct ExitCase {
    const char* name;
    std::vector<double> post;
    double pauseMs;
};

TEST(IsolationRoundTest, TheExitPauseCountsTheTransitionAndTheMeantPhaseOnly)
{
    const std::vector<ExitCase> cases {
        { "steady after a 10 ms wait", steady(1.01, 1.7), 10 },
        { "the first quantum 25 ms after the request", steady(1.025, 1.7), 25 },
        { "a 60 ms pause inside the phase", join(steady(1.01, 1.31), steady(1.36, 1.7)), 60 },
        // The run's thread came back 400 ms late: the capture's ordinary 30 ms read batches after
        // the phase (it ends at 1.62) are no pause of the transition.
        { "ordinary batches after the phase's end", join(steady(1.01, 1.70), { 1.73, 1.76, 1.79, 2.09 }), 10 },
        // The last quantum inside the phase at 1.605, the next 65 ms later, past its end.
        { "a pause that runs over the phase's end", join(steady(1.01, 1.60), { 1.605, 1.67, 1.68 }), 65 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto round = IsolationRound::measure(roundWithPost(c.post), kRequests);
        EXPECT_NEAR(round.exitPauseMs, c.pauseMs, 0.5);
    }
}

TEST(IsolationRoundTest, TheChecksGapStillCountsTheWholePostPhase)
{
    // The verification's own check judges every gap the post phase recorded, the late ones too.
    const auto round
        = IsolationRound::measure(roundWithPost(join(steady(1.01, 1.70), { 1.73, 1.76, 1.81 })), kRequests);
    EXPECT_NEAR(round.maxPostGapMs, 50, 0.5);
    EXPECT_NEAR(round.exitPauseMs, 10, 0.5);
}

} // namespace
} // namespace tandrel
