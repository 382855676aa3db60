#include "platform/audio/PulseCaptureClock.h"

#include "platform/clock/MonotonicClock.h"
#include "platform/dispatch/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace tandrel {

namespace {

struct Input {
    std::shared_ptr<FrameRing> ring;
    bool primed = false;
};

} // namespace

struct PulseCaptureClock::Shared {
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    std::uint32_t cycleFrames = 480;
    std::size_t cushionFrames = 0;
    std::size_t trimFrames = 0;

    std::mutex lock;
    std::condition_variable wake;
    std::vector<Input> inputs; // lock
    std::vector<std::shared_ptr<IOProc>> procs; // lock
    std::uint64_t generation = 0; // lock: raised by every start and stop
    bool running = false; // lock

    void run(std::uint64_t myGeneration);
};

PulseCaptureClock::PulseCaptureClock(double sampleRate, std::uint32_t channels, std::uint32_t cycleFrames)
    : shared_(std::make_shared<Shared>())
{
    shared_->sampleRate = sampleRate;
    shared_->channels = channels;
    shared_->cycleFrames = cycleFrames;
    // 30 ms of cushion absorbs the server's delivery bursts; a stream 120 ms ahead is cut back.
    shared_->cushionFrames = std::size_t(sampleRate * 0.030);
    shared_->trimFrames = std::size_t(sampleRate * 0.120);
}

PulseCaptureClock::~PulseCaptureClock()
{
    stop();
}

void PulseCaptureClock::setRings(std::vector<std::shared_ptr<FrameRing>> rings)
{
    std::lock_guard guard(shared_->lock);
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
    std::lock_guard guard(shared_->lock);
    shared_->procs = std::move(procs);
}

void PulseCaptureClock::start()
{
    std::lock_guard guard(shared_->lock);
    if (shared_->running)
        return;
    shared_->running = true;
    const std::uint64_t generation = ++shared_->generation;
    // Detached: stop() never waits, and the thread holds what it uses.
    std::thread([shared = shared_, generation] { shared->run(generation); }).detach();
}

void PulseCaptureClock::stop()
{
    {
        std::lock_guard guard(shared_->lock);
        if (!shared_->running)
            return;
        shared_->running = false;
        ++shared_->generation;
    }
    shared_->wake.notify_all();
}

void PulseCaptureClock::Shared::run(std::uint64_t myGeneration)
{
    setCurrentThreadName("PulseCapture");
    // Sized here so the cycle never allocates.
    std::vector<float> mix(std::size_t(cycleFrames) * channels, 0.0f);
    std::vector<std::shared_ptr<IOProc>> calling;
    std::vector<AudioBuffer> buffers;
    if (channels > 0)
        buffers.push_back(AudioBuffer { channels, std::uint32_t(mix.size() * sizeof(float)), mix.data() });
    std::uint64_t sampleTime = 0;

    const auto period = std::chrono::nanoseconds(std::int64_t(double(cycleFrames) / sampleRate * 1e9));
    auto deadline = MonotonicClock::now() + period;
    for (;;) {
        {
            std::unique_lock guard(lock);
            // A start after a stop makes a new thread: this one ends as soon as it is outdated.
            const auto clockDeadline = std::chrono::steady_clock::now()
                + std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - MonotonicClock::now());
            wake.wait_until(guard, clockDeadline, [&] { return generation != myGeneration; });
            if (generation != myGeneration)
                return;

            std::fill(mix.begin(), mix.end(), 0.0f);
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
                input.ring->mixInto(mix.data(), frames);
                if (frames < cycleFrames)
                    input.primed = false; // ran dry: silent until a cushion has built up again
            }
            calling.clear();
            for (const auto& proc : procs)
                if (proc->started.load())
                    calling.push_back(proc);
        }

        const AudioTimeStamp time { double(sampleTime),
            std::uint64_t(MonotonicClock::now().time_since_epoch().count()) };
        sampleTime += cycleFrames;
        for (const auto& proc : calling) {
            auto call = [&] {
                if (proc->started.load())
                    proc->block(ConstAudioBufferList(buffers), time);
            };
            if (proc->queue)
                proc->queue->sync(call);
            else
                call();
        }
        calling.clear();

        // Absolute deadlines: no drift from the time a cycle takes. A clock far behind (a blocked
        // IO proc) skips ahead instead of bursting.
        deadline += period;
        const auto now = MonotonicClock::now();
        if (now - deadline > 4 * period)
            deadline = now + period;
    }
}

} // namespace tandrel
