#pragma once

#include "core/Error.h"
#include "selftest/FakeRAOPServer.h"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// The judgement of one side of a streaming family: passed, or the detail line (ending in "\n")
// that the family writes to standard error before its FAIL line.
struct ChannelVerdict {
    bool passed = false;
    std::string debugLine;
};

// The calibration cycle over loopback (Test 20). `isolationEnd`: wall time, seconds since 1970,
// taken just before isolation ended.
struct CalibrationCycleContext {
    std::optional<Error> startError;
    double isolationEnd = 0;
};

// The multi-second cycle (Test 22).
struct LongCycleContext {
    std::optional<Error> startError;
    bool startCompleted = false;
    bool probeEmitted = false;
    int nonSilentPreCount = 0;
    int reconfigCount = 0;
    double probeStart = 0; // b
    double isolationEnd = 0; // c
    // b plus this is where the calibration's quiet tail begins: the schedule's warm-up, chirp,
    // separation and post-silence, and 0.18 s of margin.
    double quietTailOffsetSec = 0;
};

// Pure functions of what one fake receiver recorded; any thread.
ChannelVerdict checkChannel(const FakeRAOPServer::Snapshot& snapshot, std::string_view name,
    const CalibrationCycleContext& context);
ChannelVerdict checkFlushChannel(const FakeRAOPServer::Snapshot& snapshot, std::string_view name,
    const std::optional<Error>& startError);
ChannelVerdict checkLongChannel(const FakeRAOPServer::Snapshot& snapshot, std::string_view name,
    const LongCycleContext& context);

// The measures the checks share, exposed for their tests.
double maxSyncDrift(const FakeRAOPServer::Snapshot& snapshot);
bool isMarkerAtStartOnly(const FakeRAOPServer::Snapshot& snapshot);

// How detail lines print an error: "nil" for none.
std::string formatDetailError(const std::optional<Error>& error);

} // namespace tandrel
