/*
 * Drives one streaming run as a chain of delayed main-queue tasks: wait for a speaker pair,
 * stream, stop, then quit with a status. phase_ ties the tasks together: a task that wakes after
 * another path has moved the run on sees the wrong phase and returns, so nothing queued has to be
 * cancelled. The delayed tasks hold a shared pointer to this object, so a shared_ptr must own it
 * before run() is called.
 */
#include "selftest/CoordinatorSelfTest.h"

#include "capture/DSPProcessor.h"
#include "coordinator/CaptureControl.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/StereoCoordinator.h"
#include "coordinator/TransmitterControl.h"
#include "core/DiagnosticLogger.h"
#include "platform/dispatch/MainQueue.h"

#include <utility>

namespace tandrel {

void CoordinatorSelfTest::run(std::shared_ptr<StereoCoordinator> coordinator)
{
    coordinator_ = std::move(coordinator);
    phase_ = Phase::polling;
    mainQueue().asyncAfter(pollInterval, [self = shared_from_this()] { self->poll(); });
}

void CoordinatorSelfTest::interrupt()
{
    DiagnosticLogger::shared().log(LogCategory::sync, "Self-test interrompu.", true);
    switch (phase_) {
    case Phase::streaming:
        interrupted_ = true;
        stopAndQuit();
        return;
    case Phase::stopping:
        // An interruption during a normal stop only sets the flag, which turns the later status
        // into 1. If the flag was already set, this is the second one: the run ends now, and the
        // settle task still queued finds Phase::done and returns.
        if (!std::exchange(interrupted_, true))
            return; // the stop under way ends the run
        restoreVolume();
        finish(1);
        return;
    case Phase::done:
        return;
    case Phase::idle:
    case Phase::polling:
        finish(1);
        return;
    }
}

void CoordinatorSelfTest::poll()
{
    if (phase_ != Phase::polling)
        return;
    auto left = coordinator_->discovery().leftSpeaker();
    auto right = coordinator_->discovery().rightSpeaker();
    bool undecided = (!left && !right) || (left && right && *left == *right);
    // polls_ stops at 29, so the 30th poll, about 7.5 s after run(), goes on with whatever
    // discovery holds by then.
    if (undecided && polls_ < maxPolls - 1) {
        ++polls_;
        mainQueue().asyncAfter(pollInterval, [self = shared_from_this()] { self->poll(); });
        return;
    }
    left = coordinator_->discovery().leftSpeaker();
    right = coordinator_->discovery().rightSpeaker();
    if (!left || !right) {
        DiagnosticLogger::shared().log(LogCategory::sync, "Self-test: enceintes non trouvées.", true);
        finish(1);
        return;
    }
    DiagnosticLogger::shared().log(LogCategory::sync,
        "Self-test: Paire trouvée G=« " + left->displayName() + " » / D=« " + right->displayName() + " ».");
    streamPair();
}

void CoordinatorSelfTest::streamPair()
{
    phase_ = Phase::streaming;
    // The flag latches, so a stream that came up and fell again still counts as seen. The raw this
    // is covered by finish(), which drops the subscription.
    streamingWatch_ = coordinator_->isStreaming().subscribe([this](bool streaming) { sawStreaming_ |= streaming; });
    coordinator_->capture().setTestSignalMode(TestSignalMode::alternatingStereo);
    savedVolume_ = coordinator_->dsp()->masterVolume.get();
    coordinator_->dsp()->masterVolume.set(testVolume);
    coordinator_->startStreaming(false);
    mainQueue().asyncAfter(streamingTime, [self = shared_from_this()] { self->stopAndQuit(); });
}

void CoordinatorSelfTest::stopAndQuit()
{
    if (phase_ != Phase::streaming)
        return;
    phase_ = Phase::stopping;
    // The stream must really have run: a start that failed or sent nothing is a failed test.
    bool streamed = sawStreaming_ && coordinator_->transmitter().telemetry().packetsSent > 0;
    coordinator_->stopStreaming(true);
    // The settle time lets the sessions' TEARDOWN go out before the quit.
    mainQueue().asyncAfter(settleTime, [self = shared_from_this(), streamed] {
        if (self->phase_ != Phase::stopping)
            return;
        self->restoreVolume();
        self->finish(streamed && !self->interrupted_ ? 0 : 1);
    });
}

void CoordinatorSelfTest::restoreVolume()
{
    // Back through the property, and stored now: the delayed save would not outlive the quit.
    auto& coordinator = *coordinator_;
    // savedVolume_ is set in streamPair(), and both callers are in the stopping phase, which is
    // entered only from streaming.
    coordinator.dsp()->masterVolume.set(*savedVolume_);
    coordinator.flushActivePairProfileIfDirty(coordinator.currentPairSettingsKey());
    coordinator.mirrorActiveAudioSettingsToLegacyDefaults();
}

void CoordinatorSelfTest::finish(int status)
{
    // Marked done before coordinator_ is emptied, so that tasks still queued return without using
    // it.
    phase_ = Phase::done;
    streamingWatch_ = {};
    coordinator_.reset();
    quit_(status);
}

} // namespace tandrel
