/*
 * Turns a recorder snapshot into the figures of one isolation round, reading phase 0 as before,
 * phase 1 as during and phase 2 as after it. Gaps and pauses both come from maxGapMs(), with a
 * different starting time: the last quantum of the preceding phase for a gap, the request for a
 * pause. Quanta must be in time order, and the request times on the same clock as Peak::t.
 * printFigures() reports only the four durations.
 */
#include "selftest/IsolationRound.h"

#include "selftest/VerificationReport.h"

#include <algorithm>
#include <iterator>

namespace tandrel {

namespace {

// From the first non-silent quantum on: how many quanta and what share are non-silent.
std::pair<int, double> sustainedAfterResume(const Peaks& post)
{
    // Leading silence is dropped, but silence after the first sound still counts: peaks 0, 0, 0.5,
    // 0, 0.5, 0.5 give a count of 4 and a ratio of 0.75.
    auto first
        = std::find_if(post.begin(), post.end(), [](const auto& p) { return PhasePeakRecorder::isNonSilent(p.peak); });
    Peaks after(first, post.end());
    int count = static_cast<int>(after.size());
    return { count, count == 0 ? 0.0 : double(nonSilent(after)) / count };
}

} // namespace

int nonSilent(const Peaks& peaks)
{
    return static_cast<int>(std::count_if(
        peaks.begin(), peaks.end(), [](const auto& p) { return PhasePeakRecorder::isNonSilent(p.peak); }));
}

double maxGapMs(const Peaks& peaks, std::optional<double> from)
{
    double gap = 0;
    // Without `from` the first quantum is measured against itself and adds 0. An empty list gives
    // 0 even with `from`, so 0 can also mean that no quantum came.
    double previous = from.value_or(peaks.empty() ? 0 : peaks.front().t);
    for (const auto& p : peaks) {
        gap = std::max(gap, (p.t - previous) * 1000.0);
        previous = p.t;
    }
    return gap;
}

IsolationRound IsolationRound::measure(const PhasePeakRecorder::Snapshot& s, IsolationRequests requests)
{
    IsolationRound round;
    const auto& pre = s.phase(0);
    const auto& iso = s.phase(1);
    const auto& post = s.phase(2);
    round.preHasAudio = nonSilent(pre) > 0;
    round.reconfig = s.reconfigCount;
    round.isoCount = static_cast<int>(iso.size());
    round.maxIsoGapMs = maxGapMs(iso, pre.empty() ? std::nullopt : std::optional(pre.back().t));
    // The pause runs from the request, whichever phase the engine's first quanta fell in.
    Peaks entered;
    // Late phase 0 quanta go in ahead of phase 1, which keeps `entered` in time order.
    std::copy_if(
        pre.begin(), pre.end(), std::back_inserter(entered), [&](const auto& p) { return p.t >= requests.start; });
    entered.insert(entered.end(), iso.begin(), iso.end());
    round.enterPauseMs = maxGapMs(entered, requests.start);
    // Also true when phase 1 is empty; isoCount tells the two cases apart.
    round.isoAllSilent = nonSilent(iso) == 0;
    round.maxPostGapMs = maxGapMs(post, iso.empty() ? std::nullopt : std::optional(iso.back().t));
    // Up to the first quantum past the phase's end: a pause that runs over the end counts whole.
    const double phaseEnd = requests.exited + requests.after;
    // With phaseEnd 20.0 and quanta at 19.9, 20.4 and 20.5, the first two are kept and the 500 ms
    // gap counts.
    auto pastEnd = std::find_if(post.begin(), post.end(), [&](const auto& p) { return p.t > phaseEnd; });
    const Peaks exitPhase(post.begin(), pastEnd == post.end() ? post.end() : std::next(pastEnd));
    round.exitPauseMs = maxGapMs(exitPhase, requests.end);
    auto firstSound
        = std::find_if(post.begin(), post.end(), [](const auto& p) { return PhasePeakRecorder::isNonSilent(p.peak); });
    // Without any sound, resumeMs keeps its initial 9999.
    if (firstSound != post.end())
        round.resumeMs = (firstSound->t - requests.end) * 1000.0;
    round.postCount = static_cast<int>(post.size());
    round.postNonSilent = nonSilent(post);
    std::tie(round.sustainedCount, round.sustainedRatio) = sustainedAfterResume(post);
    return round;
}

void IsolationRound::printFigures(VerificationReport& report, const std::string& prefix) const
{
    report.figure(prefix + "isolation_enter_max_gap", maxIsoGapMs, "ms");
    report.figure(prefix + "isolation_exit_max_gap", maxPostGapMs, "ms");
    report.figure(prefix + "isolation_enter_pause", enterPauseMs, "ms");
    report.figure(prefix + "isolation_exit_pause", exitPauseMs, "ms");
}

} // namespace tandrel
