#include "platform/audio/PulseCaptureClock.h"

#include "core/DiagnosticLogger.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseMainloopThread.h"

#include "platform/clock/MonotonicClock.h"
#include "platform/dispatch/CallRelay.h"
#include "platform/dispatch/DispatchQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

// Without a fragment for the mainloop's read batch window and this much more, the timer runs the
// due cycles, from the streams' cushions: the jitter of the server's batches, so that it does not
// fire while audio flows, and short of the verification's 45 ms pause. (It waited a fragment's
// length and 10 ms, 50 ms on PulseAudio: a server late by a batch, on a busy machine, paused the
// quanta 50 ms.)
constexpr auto kFallbackSlack = 10ms;
// Cycles one task may carry; a clock further behind (a stalled mainloop) catches up in several.
constexpr std::size_t kMaxBatchCycles = 8;
// Tasks whose IO calls may be queued at once; beyond that (a blocked IO queue) the cycles wait,
// their audio held in the streams' rings, until a task is done.
constexpr std::size_t kBatchCount = 6;
// A stream that the server still feeds and that sends nothing for this long is given up on (a
// stalled server): the cycles go on without it.
constexpr auto kGiveUpAfter = 1s;
// The timer runs the clock at least every fallback delay (40 ms): a run this much later than the
// last one means that the thread did not run meanwhile (the process was stopped, or its thread
// kept from the CPU or the lock), not that the server was late.
constexpr auto kHeldAfter = 200ms;
// After a hold the server sends what it kept faster than it plays (PulseAudio at once, PipeWire
// over a second or more): the cycles owed are what never comes once they have not come down by
// more than a fragment's jitter for this long.
constexpr auto kBacklogSettle = 250ms;
constexpr std::int64_t kBacklogJitterCycles = 2;
// A stream whose level never fell below the cushion, a cycle and this much over a drift window
// runs faster than the clock, and is cut back to its cushion.
constexpr std::size_t kDriftWindowPasses = 500; // 15 to 20 s of fragments
constexpr auto kDriftSlack = 40ms;

struct Input {
    std::shared_ptr<PulseRecordStream::Feed> feed;
    bool primed = false;
    bool givenUp = false; // unprimed by a give-up: its silence counts until it is heard again
    std::uint64_t overflowSeen = 0;
    std::size_t lowest = SIZE_MAX; // lowest level after a pass that caught up, in this drift window
};

void logCapture(const std::string& line)
{
    DiagnosticLogger::shared().log(LogCategory::capture, line);
}

// The connection's mainloop: the monotonic clock and a libpulse timer.
class ConnectionHost final : public PulseCaptureClock::Host {
public:
    explicit ConnectionHost(const PulseConnection& connection)
        : connection_(connection)
    {
    }
    ~ConnectionHost() override { cancelTimer(); }

    MonotonicTime now() const override { return MonotonicClock::now(); }
    void setTimerAction(std::function<void()> action) override { action_ = std::move(action); }
    void armTimer(MonotonicTime at) override
    {
        const auto delay = std::max<std::chrono::nanoseconds>(at - MonotonicClock::now(), {});
        const pa_usec_t when
            = pa_rtclock_now() + pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(delay).count());
        if (timer_)
            pa_context_rttime_restart(connection_.context(), timer_, when);
        else
            timer_ = pa_context_rttime_new(connection_.context(), when, fired, this);
    }
    void cancelTimer() override
    {
        if (timer_) {
            connection_.api()->time_free(timer_);
            timer_ = nullptr;
        }
    }
    void captureStarted() override
    {
        connection_.beginBatchedReads();
        connection_.raiseForAudio();
    }
    void captureStopped() override { connection_.endBatchedReads(); }
    void setReadsPromptly(bool prompt) override
    {
        if (prompt == prompt_)
            return;
        prompt_ = prompt;
        if (prompt)
            connection_.beginPromptService();
        else
            connection_.endPromptService();
    }

private:
    static void fired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        static_cast<ConnectionHost*>(userdata)->action_();
    }

    const PulseConnection& connection_;
    pa_time_event* timer_ = nullptr;
    std::function<void()> action_;
    bool prompt_ = false;
};

} // namespace

struct PulseCaptureClock::Shared {
    // The cycles of one event, handed to the IO procs' queues; free again when `users` is 0.
    struct Batch {
        std::vector<float> audio; // kMaxBatchCycles cycles, sized once
        std::array<AudioTimeStamp, kMaxBatchCycles> times {};
        std::size_t cycles = 0;
        std::uint32_t cycleFrames = 0;
        std::vector<std::shared_ptr<IOProc>> procs; // to call; capacity reserved by setIOProcs
        std::atomic<int> users { 0 };
    };

    std::unique_ptr<PulseCaptureClock::Host> host;
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    std::uint32_t cycleFrames = 480;
    std::uint32_t fragmentCycles = 2;
    std::uint32_t maxCycleFrames = 480; // what the batches are sized for
    std::chrono::nanoseconds period {};
    std::chrono::nanoseconds fallbackDelay {};
    std::size_t cushionFrames = 0;
    std::size_t driftSlackFrames = 0;
    std::unique_ptr<AudioContinuity> continuity;
    std::atomic<bool> isRunning { false };

    // Mainloop lock.
    std::vector<Input> inputs;
    std::vector<std::shared_ptr<IOProc>> procs;
    bool running = false;
    MonotonicTime startTime {};
    std::uint64_t cyclesDone = 0;
    std::uint64_t sampleTime = 0;
    std::optional<MonotonicTime> waitingSince; // a fed stream lacks frames for a due cycle
    MonotonicTime lastRun {}; // the clock's last run (a read, or its timer)
    std::optional<MonotonicTime> heldUntil; // the thread ran again after a hold; until it caught up
    std::optional<MonotonicTime> backlogMark; // since a hold: when the cycles owed were last seen coming down
    std::int64_t backlogOwed = 0; // the cycles owed then
    // The cause of the audio a hold cost, as the continuity logs it (read from there: no
    // allocation, and the text stays where it was written).
    std::array<char, 96> heldReason {};
    // Silence put in since the last give-up, counted as one stretch once its streams are heard again.
    std::uint64_t silentFrames = 0;
    const char* silentReason = nullptr;
    std::size_t caughtUpPasses = 0; // in this drift window
    std::size_t nextBatch = 0;
    std::array<Batch, kBatchCount> batches;
    CallRelay relay; // to the IO queues: argument = batch << 32 | index in the batch's procs

    bool runDueCycles();
    void noteHold(MonotonicTime now);
    bool mayRunCycle(MonotonicTime now);
    bool settledAfterHold(MonotonicTime now);
    void giveUpOwedCycles(const char* reason);
    void countSilence(bool ended);
    bool readsPromptly() const;
    void setPeriod();
    void mixCycle(float* mix);
    void noteOverflows();
    void cutBackDrift();
    void armFallback(std::chrono::nanoseconds delay);
    void armTimer(MonotonicTime now);
    void fallbackFired();
    void deliver(Batch& batch, IOProc& proc) const;
    void deliverQueued(std::uint64_t argument);
};

PulseCaptureClock::PulseCaptureClock(const PulseConnection& connection, double sampleRate, std::uint32_t channels,
    std::uint32_t cycleFrames, std::uint32_t fragmentFrames)
    : PulseCaptureClock(std::make_unique<ConnectionHost>(connection), sampleRate, channels, cycleFrames, fragmentFrames)
{
}

PulseCaptureClock::PulseCaptureClock(std::unique_ptr<Host> host, double sampleRate, std::uint32_t channels,
    std::uint32_t cycleFrames, std::uint32_t fragmentFrames)
    : shared_(std::make_shared<Shared>())
{
    shared_->host = std::move(host);
    shared_->host->setTimerAction([shared = shared_.get()] { shared->fallbackFired(); });
    shared_->sampleRate = sampleRate;
    shared_->channels = channels;
    shared_->cycleFrames = cycleFrames;
    shared_->maxCycleFrames = cycleFrames;
    shared_->fragmentCycles = std::max<std::uint32_t>(fragmentFrames / cycleFrames, 1);
    shared_->setPeriod();
    shared_->fallbackDelay = PulseMainloopThread::kReadBatchWindow + kFallbackSlack;
    // 30 ms of cushion absorbs the server's delivery bursts.
    shared_->cushionFrames = std::size_t(sampleRate * 0.030);
    shared_->driftSlackFrames = std::size_t(sampleRate * std::chrono::duration<double>(kDriftSlack).count());
    shared_->continuity = std::make_unique<AudioContinuity>(
        "Capture", sampleRate, logCapture, [shared = shared_.get()] { return shared->host->now(); });
    // Sized here so that no cycle allocates.
    for (auto& batch : shared_->batches)
        batch.audio.assign(kMaxBatchCycles * cycleFrames * channels, 0.0f);
    shared_->relay = CallRelay::make<Shared, &Shared::deliverQueued>(shared_);
}

PulseCaptureClock::~PulseCaptureClock()
{
    stop();
}

std::uint32_t PulseCaptureClock::fragmentFrames() const
{
    return shared_->fragmentCycles * shared_->cycleFrames;
}

std::uint32_t PulseCaptureClock::cycleFrames() const
{
    return shared_->cycleFrames;
}

void PulseCaptureClock::setCycleFrames(std::uint32_t cycleFrames)
{
    cycleFrames = std::clamp<std::uint32_t>(cycleFrames, 1, shared_->maxCycleFrames);
    if (cycleFrames == shared_->cycleFrames)
        return;
    // The cycles owed so far keep their times: the next one starts where the last one ended.
    if (shared_->running) {
        shared_->startTime += std::int64_t(shared_->cyclesDone) * shared_->period;
        shared_->cyclesDone = 0;
    }
    shared_->cycleFrames = cycleFrames;
    shared_->setPeriod();
    if (shared_->running) {
        shared_->host->setReadsPromptly(shared_->readsPromptly());
        shared_->armTimer(shared_->host->now());
    }
}

bool PulseCaptureClock::Shared::readsPromptly() const
{
    return cycleFrames < maxCycleFrames;
}

void PulseCaptureClock::Shared::setPeriod()
{
    period = std::chrono::nanoseconds(std::int64_t(double(cycleFrames) / sampleRate * 1e9));
}

void PulseCaptureClock::setFeeds(std::vector<std::shared_ptr<PulseRecordStream::Feed>> feeds)
{
    std::vector<Input> inputs;
    inputs.reserve(feeds.size());
    for (auto& feed : feeds) {
        auto it = std::find_if(
            shared_->inputs.begin(), shared_->inputs.end(), [&](const Input& input) { return input.feed == feed; });
        inputs.push_back(it != shared_->inputs.end() ? *it : Input { std::move(feed) });
        inputs.back().overflowSeen = inputs.back().feed->overflowFrames;
    }
    shared_->inputs = std::move(inputs);
}

bool PulseCaptureClock::isRunning() const
{
    return shared_->isRunning.load();
}

const AudioContinuity& PulseCaptureClock::continuity() const
{
    return *shared_->continuity;
}

void PulseCaptureClock::setIOProcs(std::vector<std::shared_ptr<IOProc>> procs)
{
    for (auto& batch : shared_->batches)
        batch.procs.reserve(procs.size());
    shared_->procs = std::move(procs);
}

void PulseCaptureClock::start()
{
    if (shared_->running)
        return;
    shared_->running = true;
    shared_->isRunning.store(true);
    shared_->host->captureStarted();
    shared_->host->setReadsPromptly(shared_->readsPromptly());
    shared_->startTime = shared_->host->now();
    shared_->cyclesDone = 0;
    shared_->waitingSince.reset();
    shared_->lastRun = shared_->startTime;
    shared_->heldUntil.reset();
    shared_->backlogMark.reset();
    shared_->caughtUpPasses = 0;
    // The first cycle comes on time even when nothing is heard yet (a device that is waited for).
    shared_->armFallback(shared_->period);
}

void PulseCaptureClock::stop()
{
    if (std::exchange(shared_->running, false)) {
        shared_->isRunning.store(false);
        shared_->host->setReadsPromptly(false);
        shared_->host->captureStopped();
        shared_->countSilence(true);
        shared_->continuity->flush();
    }
    shared_->host->cancelTimer();
}

void PulseCaptureClock::dataArrived()
{
    if (shared_->running)
        shared_->runDueCycles();
}

void PulseCaptureClock::Shared::armFallback(std::chrono::nanoseconds delay)
{
    host->armTimer(host->now() + delay);
}

// A batched capture's timer is its fallback: it waits out a batch window and its jitter. A
// shortened cycle ends on the timer, from the cushion: the server may send in pieces longer than
// the cycle (PulseAudio sends a monitor's audio as the sink renders it, 20 ms at a time), which
// would otherwise run two short cycles at once every 20 ms.
void PulseCaptureClock::Shared::armTimer(MonotonicTime now)
{
    if (!readsPromptly()) {
        host->armTimer(now + fallbackDelay);
        return;
    }
    // A cycle already due waits for its audio (or for a task): the read that brings it runs it.
    const MonotonicTime next = startTime + std::int64_t(cyclesDone + 1) * period;
    host->armTimer(next > now ? next : now + period);
}

void PulseCaptureClock::Shared::fallbackFired()
{
    if (!running)
        return;
    continuity->flush();
    if (!runDueCycles())
        armTimer(host->now());
}

// True when cycles were due: they ran (or wait for their audio, or for a task to be free) and the
// timer was armed again. Only then: the server sends a fragment as a few pieces that arrive
// together, or (for a player with a short latency) pieces far shorter than a cycle, and each re-arm
// writes to libpulse's wake-up pipe.
bool PulseCaptureClock::Shared::runDueCycles()
{
    // Cycle k is due once its end, start + (k + 1) periods, has passed.
    const MonotonicTime now = host->now();
    noteHold(now);
    const auto due = std::uint64_t((now - startTime) / period);
    if (due <= cyclesDone)
        return false;
    noteOverflows();

    const std::size_t cycleSamples = std::size_t(cycleFrames) * channels;
    bool blocked = false;
    while (cyclesDone < due) {
        Batch& batch = batches[nextBatch];
        if (batch.users.load() != 0) {
            blocked = true; // every task still queued: the cycles wait, their audio in the rings
            break;
        }
        batch.cycles = 0;
        batch.cycleFrames = cycleFrames;
        for (; cyclesDone < due && batch.cycles < kMaxBatchCycles && mayRunCycle(now); ++cyclesDone, ++batch.cycles) {
            mixCycle(batch.audio.data() + batch.cycles * cycleSamples);
            const auto end = startTime + (cyclesDone + 1) * period;
            batch.times[batch.cycles]
                = AudioTimeStamp { double(sampleTime), std::uint64_t(end.time_since_epoch().count()) };
            sampleTime += cycleFrames;
        }
        if (batch.cycles == 0)
            break;
        nextBatch = (nextBatch + 1) % batches.size();
        batch.procs.clear();
        for (const auto& proc : procs)
            if (proc->started.load())
                batch.procs.push_back(proc);
        batch.users.store(int(batch.procs.size()));
        const std::uint64_t batchIndex = std::uint64_t(&batch - batches.data());
        for (std::size_t i = 0; i < batch.procs.size(); ++i) {
            if (batch.procs[i]->queue)
                relay.post(*batch.procs[i]->queue, batchIndex << 32 | i);
            else
                deliver(batch, *batch.procs[i]);
        }
    }
    if (cyclesDone == due)
        heldUntil.reset(); // a hold, if any, cost nothing
    countSilence(false);
    armTimer(now);
    // Caught up as far as the audio allows (on time, or waiting for a stream that the server feeds
    // slower than the monotonic clock): what a stream holds beyond that is drift.
    if (!blocked)
        cutBackDrift();
    return true;
}

// A run long after the last one: the thread was held, and the server kept what it could of what
// came meanwhile. The reads after it bring that back; what they do not bring (the server's buffer
// overflowed, or the ring did) is what is still owed once the cycles owed stop coming down
// (settledAfterHold). A server that sends nothing is only late from now on: the time the thread
// was held does not count towards giving it up.
void PulseCaptureClock::Shared::noteHold(MonotonicTime now)
{
    const auto away = now - lastRun;
    lastRun = now;
    if (away < kHeldAfter)
        return;
    std::snprintf(heldReason.data(), heldReason.size(),
        "audio lost while the process or its capture thread was held %lld ms",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(away).count()));
    heldUntil = now;
    backlogMark.reset();
    waitingSince.reset();
}

// Whether what the server kept through a hold has all come: the cycles owed, each time a stream
// waits, have stopped coming down.
bool PulseCaptureClock::Shared::settledAfterHold(MonotonicTime now)
{
    const std::int64_t owed = (now - startTime) / period - std::int64_t(cyclesDone);
    if (backlogMark && now - *backlogMark < kBacklogSettle)
        return false;
    if (!backlogMark || owed + kBacklogJitterCycles < backlogOwed) {
        backlogMark = now;
        backlogOwed = owed;
        return false;
    }
    return true;
}

// Whether the next cycle may run now: not while a stream that the server feeds lacks its frames
// (the reader is late, the audio on its way), unless that has lasted kGiveUpAfter. A stream
// counts once it holds its cushion beyond every cycle owed by now: one that joined a running
// record stream between two of the server's batches (the capture restored after a calibration's
// isolation) would otherwise spend its cushion on the cycles owed at once, and wait for the next
// batch.
bool PulseCaptureClock::Shared::mayRunCycle(MonotonicTime now)
{
    bool waiting = false;
    const std::size_t owedFrames = std::size_t((now - startTime) / period - cyclesDone) * cycleFrames;
    for (Input& input : inputs) {
        const std::size_t level = input.feed->ring->available();
        if (!input.primed && level >= cushionFrames + owedFrames) {
            input.primed = true;
            input.givenUp = false;
        }
        if (input.primed && level < cycleFrames && input.feed->isDelivering())
            waiting = true;
    }
    if (!waiting) {
        waitingSince.reset();
        return true;
    }
    if (!waitingSince)
        waitingSince = now;
    if (heldUntil && settledAfterHold(now)) {
        heldUntil.reset();
        // A lag beyond a batch's never comes.
        if ((now - startTime) / period - std::int64_t(cyclesDone) > fallbackDelay / period) {
            giveUpOwedCycles(heldReason.data());
            return true;
        }
    }
    if (now - *waitingSince < kGiveUpAfter)
        return false;
    logCapture("Capture: the sound server has sent nothing for a second; going on without it");
    giveUpOwedCycles("the sound server stalled");
    return true;
}

// The cycles owed run, silent for the streams that lack their frames; every cycle until those are
// heard again counts as silence put in for `reason` (what never came, and the cushion they build
// up again: the audio after it comes as late as before).
void PulseCaptureClock::Shared::giveUpOwedCycles(const char* reason)
{
    silentReason = reason;
    for (Input& input : inputs)
        if (input.primed && input.feed->ring->available() < cycleFrames && input.feed->isDelivering()) {
            input.primed = false; // heard again once a cushion has built up
            input.givenUp = true;
        }
    waitingSince.reset();
}

// Records the silence of the last give-up once every stream it gave up on is heard again (or no
// longer fed, or the capture `ended`): one stretch, one line, with all that the stall cost.
void PulseCaptureClock::Shared::countSilence(bool ended)
{
    if (!silentReason)
        return;
    for (Input& input : inputs) {
        if (input.givenUp && input.feed->isDelivering() && !ended)
            return;
        input.givenUp = false;
    }
    continuity->record(AudioContinuity::Kind::inserted, silentFrames, silentReason);
    silentFrames = 0;
    silentReason = nullptr;
}

void PulseCaptureClock::Shared::deliverQueued(std::uint64_t argument)
{
    Batch& batch = batches[argument >> 32];
    deliver(batch, *batch.procs[argument & 0xFFFFFFFF]);
}

void PulseCaptureClock::Shared::mixCycle(float* mix)
{
    std::fill(mix, mix + std::size_t(cycleFrames) * channels, 0.0f);
    bool lost = false; // a stream given up on is not heard yet
    for (Input& input : inputs) {
        if (!input.primed) {
            lost = lost || input.givenUp;
            continue;
        }
        const std::size_t frames = std::min<std::size_t>(input.feed->ring->available(), cycleFrames);
        input.feed->ring->mixInto(mix, frames);
        if (frames < cycleFrames) {
            // Ran dry while the server no longer feeds it (the player paused, the sink suspended):
            // silent until a cushion has built up again.
            input.primed = false;
            if (frames > 0)
                continuity->record(AudioContinuity::Kind::inserted, cycleFrames - frames, "a stream ran dry");
        }
    }
    if (lost)
        silentFrames += cycleFrames;
}

void PulseCaptureClock::Shared::noteOverflows()
{
    for (Input& input : inputs) {
        const std::uint64_t overflow = input.feed->overflowFrames;
        // After a hold, what did not fit is part of what the hold cost, counted as one.
        if (overflow != input.overflowSeen && !heldUntil)
            continuity->record(
                AudioContinuity::Kind::dropped, overflow - input.overflowSeen, "the capture stalled for a second");
        input.overflowSeen = overflow;
    }
}

// After a pass that caught up: a stream whose level stayed above its cushion, a cycle and the
// slack through a whole window is ahead of the clock (or of the slowest stream) by rate drift,
// not by a burst, and is cut back to its cushion.
void PulseCaptureClock::Shared::cutBackDrift()
{
    for (Input& input : inputs)
        if (input.primed)
            input.lowest = std::min(input.lowest, input.feed->ring->available());
    if (++caughtUpPasses < kDriftWindowPasses)
        return;
    caughtUpPasses = 0;
    for (Input& input : inputs) {
        const std::size_t keep = cushionFrames + cycleFrames;
        if (input.primed && input.lowest != SIZE_MAX && input.lowest > keep + driftSlackFrames) {
            input.feed->ring->skip(input.lowest - keep);
            continuity->record(AudioContinuity::Kind::dropped, input.lowest - keep, "rate drift");
        }
        input.lowest = SIZE_MAX;
    }
}

void PulseCaptureClock::Shared::deliver(Batch& batch, IOProc& proc) const
{
    // The batch's own cycle: the clock's may have changed since it was filled.
    const std::size_t cycleSamples = std::size_t(batch.cycleFrames) * channels;
    for (std::size_t cycle = 0; cycle < batch.cycles; ++cycle) {
        if (!proc.started.load())
            break;
        if (channels == 0) {
            proc.block(ConstAudioBufferList(), batch.times[cycle]);
            continue;
        }
        const AudioBuffer buffer { channels, std::uint32_t(cycleSamples * sizeof(float)),
            batch.audio.data() + cycle * cycleSamples };
        proc.block(ConstAudioBufferList(&buffer, 1), batch.times[cycle]);
    }
    batch.users.fetch_sub(1);
}

} // namespace tandrel
