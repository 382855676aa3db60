#include "platform/audio/PulseCaptureClock.h"

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseMainloopThread.h"

#include "platform/clock/MonotonicClock.h"
#include "platform/dispatch/CallRelay.h"
#include "platform/dispatch/DispatchQueue.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace tandrel {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCyclesPerFragment = 2;
// Without a fragment for a fragment's length (or the mainloop's read batch window, when longer)
// and this much more, the timer runs the due cycles: the jitter of the server's deliveries, so
// that it does not fire while audio flows.
constexpr auto kFallbackSlack = 10ms;
// Cycles one event may run; a clock further behind (a stalled mainloop) skips the rest instead
// of bursting.
constexpr std::size_t kMaxBatchCycles = 4;
// Events whose IO calls may be queued at once; beyond that (a blocked IO queue) an event's
// cycles are dropped, and the IO procs' owner sees a gap.
constexpr std::size_t kBatchCount = 6;

struct Input {
    std::shared_ptr<FrameRing> ring;
    bool primed = false;
};

} // namespace

struct PulseCaptureClock::Shared {
    // The cycles of one event, handed to the IO procs' queues; free again when `users` is 0.
    struct Batch {
        std::vector<float> audio; // kMaxBatchCycles cycles, sized once
        std::array<AudioTimeStamp, kMaxBatchCycles> times {};
        std::size_t cycles = 0;
        std::vector<std::shared_ptr<IOProc>> procs; // to call; capacity reserved by setIOProcs
        std::atomic<int> users { 0 };
    };

    const PulseConnection* connection = nullptr;
    pa_context* context = nullptr;
    pa_mainloop_api* api = nullptr;
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    std::uint32_t cycleFrames = 480;
    std::chrono::nanoseconds period {};
    std::chrono::nanoseconds fallbackDelay {};
    std::size_t cushionFrames = 0;
    std::size_t trimFrames = 0;

    // Mainloop lock.
    std::vector<Input> inputs;
    std::vector<std::shared_ptr<IOProc>> procs;
    bool running = false;
    MonotonicTime startTime {};
    std::uint64_t cyclesDone = 0;
    std::uint64_t sampleTime = 0;
    pa_time_event* fallback = nullptr;
    std::size_t nextBatch = 0;
    std::array<Batch, kBatchCount> batches;
    CallRelay relay; // to the IO queues: argument = batch << 32 | index in the batch's procs

    bool runDueCycles();
    void mixCycle(float* mix);
    void armFallback(std::chrono::nanoseconds delay);
    void deliver(Batch& batch, IOProc& proc) const;
    void deliverQueued(std::uint64_t argument);
    static void fallbackFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);
};

PulseCaptureClock::PulseCaptureClock(
    const PulseConnection& connection, double sampleRate, std::uint32_t channels, std::uint32_t cycleFrames)
    : shared_(std::make_shared<Shared>())
{
    shared_->connection = &connection;
    shared_->context = connection.context();
    shared_->api = connection.api();
    shared_->sampleRate = sampleRate;
    shared_->channels = channels;
    shared_->cycleFrames = cycleFrames;
    shared_->period = std::chrono::nanoseconds(std::int64_t(double(cycleFrames) / sampleRate * 1e9));
    shared_->fallbackDelay = std::max<std::chrono::nanoseconds>(kCyclesPerFragment * shared_->period,
                                 PulseMainloopThread::kReadBatchWindow)
        + kFallbackSlack;
    // 30 ms of cushion absorbs the server's delivery bursts; a stream 120 ms ahead is cut back.
    shared_->cushionFrames = std::size_t(sampleRate * 0.030);
    shared_->trimFrames = std::size_t(sampleRate * 0.120);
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
    return kCyclesPerFragment * shared_->cycleFrames;
}

void PulseCaptureClock::setRings(std::vector<std::shared_ptr<FrameRing>> rings)
{
    std::vector<Input> inputs;
    inputs.reserve(rings.size());
    for (auto& ring : rings) {
        auto it = std::find_if(
            shared_->inputs.begin(), shared_->inputs.end(), [&](const Input& input) { return input.ring == ring; });
        inputs.push_back(Input { std::move(ring), it != shared_->inputs.end() && it->primed });
    }
    shared_->inputs = std::move(inputs);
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
    shared_->connection->beginBatchedReads();
    shared_->startTime = MonotonicClock::now();
    shared_->cyclesDone = 0;
    // The first cycle comes on time even when nothing is heard yet (a device that is waited for).
    shared_->armFallback(shared_->period);
}

void PulseCaptureClock::stop()
{
    if (std::exchange(shared_->running, false))
        shared_->connection->endBatchedReads();
    if (shared_->fallback) {
        shared_->api->time_free(shared_->fallback);
        shared_->fallback = nullptr;
    }
}

void PulseCaptureClock::dataArrived()
{
    if (shared_->running)
        shared_->runDueCycles();
}

void PulseCaptureClock::Shared::armFallback(std::chrono::nanoseconds delay)
{
    const pa_usec_t at
        = pa_rtclock_now() + pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(delay).count());
    if (fallback)
        pa_context_rttime_restart(context, fallback, at);
    else
        fallback = pa_context_rttime_new(context, at, fallbackFired, this);
}

void PulseCaptureClock::Shared::fallbackFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* shared = static_cast<Shared*>(userdata);
    if (shared->running && !shared->runDueCycles())
        shared->armFallback(shared->fallbackDelay);
}

// True when cycles were due: they ran (or were dropped) and the fallback was armed again. Only
// then: the server sends a fragment as a few pieces that arrive together, or (for a player with a
// short latency) pieces far shorter than a cycle, and each re-arm writes to libpulse's wake-up pipe.
bool PulseCaptureClock::Shared::runDueCycles()
{
    // Cycle k is due once its end, start + (k + 1) periods, has passed.
    const auto due = std::uint64_t((MonotonicClock::now() - startTime) / period);
    if (due <= cyclesDone)
        return false;
    armFallback(fallbackDelay);
    if (due - cyclesDone > kMaxBatchCycles)
        cyclesDone = due - kMaxBatchCycles;

    Batch& batch = batches[nextBatch];
    if (batch.users.load() != 0) {
        cyclesDone = due; // every batch still queued: these cycles are lost
        return true;
    }
    nextBatch = (nextBatch + 1) % batches.size();
    batch.cycles = 0;
    const std::size_t cycleSamples = std::size_t(cycleFrames) * channels;
    for (; cyclesDone < due; ++cyclesDone, ++batch.cycles) {
        mixCycle(batch.audio.data() + batch.cycles * cycleSamples);
        const auto end = startTime + (cyclesDone + 1) * period;
        batch.times[batch.cycles]
            = AudioTimeStamp { double(sampleTime), std::uint64_t(end.time_since_epoch().count()) };
        sampleTime += cycleFrames;
    }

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
    return true;
}

void PulseCaptureClock::Shared::deliverQueued(std::uint64_t argument)
{
    Batch& batch = batches[argument >> 32];
    deliver(batch, *batch.procs[argument & 0xFFFFFFFF]);
}

void PulseCaptureClock::Shared::mixCycle(float* mix)
{
    std::fill(mix, mix + std::size_t(cycleFrames) * channels, 0.0f);
    for (Input& input : inputs) {
        std::size_t level = input.ring->available();
        if (!input.primed && level >= cushionFrames + cycleFrames)
            input.primed = true;
        if (!input.primed)
            continue;
        if (level > trimFrames + cycleFrames) {
            input.ring->skip(level - cushionFrames - cycleFrames);
            level = cushionFrames + cycleFrames;
        }
        const std::size_t frames = std::min<std::size_t>(level, cycleFrames);
        input.ring->mixInto(mix, frames);
        if (frames < cycleFrames)
            input.primed = false; // ran dry: silent until a cushion has built up again
    }
}

void PulseCaptureClock::Shared::deliver(Batch& batch, IOProc& proc) const
{
    const std::size_t cycleSamples = std::size_t(cycleFrames) * channels;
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
