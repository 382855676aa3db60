/*
 * Keeps two sets of counts under one mutex: totals that only grow, and the part not yet reported.
 * Each record adds to both and then tries to write a line. A line that comes too soon is held
 * back, its counts piling up until a later record or flush writes them together.
 */
#include "platform/audio/AudioContinuity.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace tandrel {

namespace {

constexpr std::chrono::seconds kLineInterval { 1 };

std::string describe(std::uint64_t stretches, std::uint64_t frames, double rate, const char* what, const char* reason)
{
    // For example, 480 frames at 48000 Hz are 10 ms.
    const auto ms = std::llround(double(frames) * 1000.0 / rate);
    return std::string(what) + " " + std::to_string(ms) + " ms in " + std::to_string(stretches)
        + (stretches == 1 ? " stretch" : " stretches") + " (" + reason + ")";
}

} // namespace

// A rate that is zero, negative or NaN becomes 48000, so the division into milliseconds stays
// valid.
AudioContinuity::AudioContinuity(std::string subject, double rate, Log log, Now now)
    : subject_(std::move(subject))
    , rate_(rate > 0 ? rate : 48000.0)
    , log_(std::move(log))
    , now_(std::move(now))
{
}

void AudioContinuity::record(Kind kind, std::uint64_t frames, const char* reason, bool extends)
{
    std::lock_guard guard(lock_);
    const std::uint64_t stretch = extends ? 0 : 1;
    if (kind == Kind::inserted) {
        total_.insertedStretches += stretch;
        total_.insertedFrames += frames;
        unlogged_.insertedStretches += stretch;
        unlogged_.insertedFrames += frames;
        // Only the pointer is kept, so the text must live until its line is written; a line that
        // sums up several stretches shows the latest reason.
        insertedReason_ = reason;
    } else {
        total_.droppedStretches += stretch;
        total_.droppedFrames += frames;
        unlogged_.droppedStretches += stretch;
        unlogged_.droppedFrames += frames;
        droppedReason_ = reason;
    }
    logLocked(now_());
}

void AudioContinuity::flush()
{
    std::lock_guard guard(lock_);
    if (unlogged_ != Counts {})
        logLocked(now_());
}

AudioContinuity::Counts AudioContinuity::counts() const
{
    std::lock_guard guard(lock_);
    return total_;
}

void AudioContinuity::logLocked(MonotonicTime now)
{
    // Returning here leaves the unreported counts in place for the next try.
    if (lastLine_ && now - *lastLine_ < kLineInterval)
        return;
    std::string line = subject_ + ":";
    // Frames are tested too, because extending a stretch already reported adds frames but no new
    // stretch.
    if (unlogged_.insertedFrames > 0 || unlogged_.insertedStretches > 0)
        line += " " + describe(unlogged_.insertedStretches, unlogged_.insertedFrames, rate_,
                          "inserted silence of", insertedReason_);
    if (unlogged_.droppedFrames > 0 || unlogged_.droppedStretches > 0)
        line += std::string(line.back() == ':' ? " " : "; ")
            + describe(unlogged_.droppedStretches, unlogged_.droppedFrames, rate_, "dropped audio of", droppedReason_);
    unlogged_ = {};
    lastLine_ = now;
    // The log runs with the mutex held, so it must not call back into this object.
    if (log_)
        log_(line);
}

} // namespace tandrel
