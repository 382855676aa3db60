#pragma once

#include "selftest/PhasePeakRecorder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

class VerificationReport;

using Peaks = std::vector<PhasePeakRecorder::Peak>;

int nonSilent(const Peaks& peaks);

// The longest gap between consecutive quanta, in ms, starting from `from` when given.
double maxGapMs(const Peaks& peaks, std::optional<double> from = std::nullopt);

// The wall-clock times of an isolation's two requests, the time its exit returned, and how long
// the run meant to capture after it (seconds).
struct IsolationRequests {
    double start = 0;
    double end = 0;
    double exited = 0;
    double after = 0;
};

// What one isolation round measured (Test 19 and steps A and C of Test 23). The gaps count from
// the last quantum before the phase, the pauses from the request: the pause is the product's own
// (the wait for the first quantum after the request, and every gap after it while the phase
// lasts), the gap adds what the quanta before the request had already waited (a read batch).
// The exit's phase lasts as long as the run meant it to (`after` from the exit's return): a run
// whose thread came back late keeps recording into the capture's ordinary streaming, and its read
// batches are no pause of the transition.
struct IsolationRound {
    bool preHasAudio = false;
    int reconfig = 0;
    int isoCount = 0;
    double maxIsoGapMs = 0;
    double enterPauseMs = 0;
    bool isoAllSilent = false;
    double maxPostGapMs = 0;
    double exitPauseMs = 0;
    double resumeMs = 9999;
    int postCount = 0;
    int postNonSilent = 0;
    int sustainedCount = 0;
    double sustainedRatio = 0;

    static IsolationRound measure(const PhasePeakRecorder::Snapshot& s, IsolationRequests requests);
    void printFigures(VerificationReport& report, const std::string& prefix) const;
};

} // namespace tandrel
