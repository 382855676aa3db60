#include "platform/audio/PulseCaptureClock.h"

#include "core/DiagnosticLogger.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kRate = 48000;
constexpr std::uint32_t kCycle = 960; // 20 ms

// The clock's loop on a virtual clock: its timer fires when the test lets the time pass.
class VirtualLoop final : public PulseCaptureClock::Host {
public:
    MonotonicTime now() const override { return now_; }
    void setTimerAction(std::function<void()> action) override { action_ = std::move(action); }
    void armTimer(MonotonicTime at) override { timer_ = at; }
    void cancelTimer() override { timer_.reset(); }
    void captureStarted() override { }
    void captureStopped() override { }
    void setReadsPromptly(bool prompt) override { readsPromptly = prompt; }

    bool readsPromptly = false;

    // Lets the time pass to `until` with the loop held: the timer waits.
    void hold(MonotonicTime until) { now_ = std::max(now_, until); }
    // Lets the time pass to `until`, firing the timer whenever it falls due on the way.
    void runUntil(MonotonicTime until)
    {
        while (timer_ && *timer_ <= until) {
            now_ = std::max(now_, *timer_);
            timer_.reset();
            action_();
        }
        now_ = std::max(now_, until);
    }

private:
    MonotonicTime now_ { std::chrono::seconds(100) };
    std::optional<MonotonicTime> timer_;
    std::function<void()> action_;
};

// How a server hands a running record stream to a capture that joins it: it sends a piece (a
// fragment, or less) every piece's length, and the mainloop reads in batches: after a read that
// found audio it waits a read batch window (30 ms) and reads everything that came meanwhile, or
// reads at once when the next piece comes later than that. A piece may come late (PipeWire's
// thread that sends them is not a real-time one, and either server's is late on a busy machine): a
// batch then finds nothing, and the ones after it wait for it.
struct Delivery {
    const char* server;
    std::uint32_t fragmentFrames; // asked for
    std::uint32_t pieceFrames; // sent at a time
    std::chrono::milliseconds lateBy {}; // how late a late piece comes
};

void PrintTo(const Delivery& delivery, std::ostream* out)
{
    *out << delivery.server << ", fragments of " << delivery.fragmentFrames << " frames sent in pieces of "
         << delivery.pieceFrames << ", late by " << delivery.lateBy.count() << " ms";
}

// How late each piece comes in one run, counted from the first one sent after the join: all on
// time; any one of the first 300 ms late by `lateBy`; each late by up to `lateBy` (a fixed series
// of pseudo-random jitters).
std::vector<std::vector<std::chrono::milliseconds>> latenesses(std::size_t pieces, std::chrono::milliseconds lateBy)
{
    std::vector<std::vector<std::chrono::milliseconds>> runs { std::vector<std::chrono::milliseconds>(pieces) };
    for (std::size_t k = 0; k < pieces * 3 / 8; ++k) {
        runs.emplace_back(pieces);
        runs.back()[k] = lateBy;
    }
    std::minstd_rand jitter(7);
    for (int series = 0; series < 12; ++series) {
        runs.emplace_back();
        for (std::size_t k = 0; k < pieces; ++k)
            runs.back().push_back(std::chrono::milliseconds(jitter() % (lateBy.count() + 1)));
    }
    return runs;
}

class PulseCaptureClockJoinTest : public ::testing::TestWithParam<Delivery> { };

// A capture restored after a calibration's isolation joins the record stream that the capture
// before it read: its quanta must not pause 45 ms or more (the verification's transition check),
// and once heard its audio goes on in order, frame after frame, with no silence put in. Every
// phase of the join against the reads' and the server's rhythms, with the late pieces of
// latenesses().
TEST_P(PulseCaptureClockJoinTest, ACaptureThatJoinsARunningStreamNeitherPausesNorBreaksItsAudio)
{
    const Delivery delivery = GetParam();
    const auto pieceLength = std::chrono::nanoseconds(std::int64_t(delivery.pieceFrames / kRate * 1e9));
    constexpr auto kBatchWindow = 30ms;
    const auto runs = latenesses(std::size_t(0.8 * kRate / delivery.pieceFrames), delivery.lateBy);
    for (std::size_t run = 0; run < runs.size(); ++run) {
        for (auto readPhase = 0ms; readPhase < kBatchWindow; readPhase += 2ms) {
            for (auto sendPhase = 0ms; sendPhase < pieceLength; sendPhase += 4ms) {
                std::ostringstream trace;
                trace << delivery.server << ": joined " << readPhase.count() << " ms after a read, "
                      << sendPhase.count() << " ms after a piece was sent; lateness of each piece (ms):";
                for (auto lateness : runs[run])
                    trace << ' ' << lateness.count();
                SCOPED_TRACE(trace.str());
                auto loop = std::make_unique<VirtualLoop>();
                VirtualLoop& time = *loop;
                PulseCaptureClock clock(std::move(loop), kRate, 2, kCycle, delivery.fragmentFrames);
                auto feed = std::make_shared<PulseRecordStream::Feed>();
                feed->ring = std::make_shared<FrameRing>(std::size_t(kRate), 2);

                // Each frame carries its number (both channels), so that the cycles show what they mixed.
                struct Cycle {
                    MonotonicTime at;
                    float first;
                    float last;
                };
                std::vector<Cycle> cycles;
                auto proc = std::make_shared<PulseCaptureClock::IOProc>();
                proc->block = [&](ConstAudioBufferList input, const AudioTimeStamp&) {
                    const auto* samples = static_cast<const float*>(input[0].data);
                    cycles.push_back({ time.now(), samples[0], samples[2 * (kCycle - 1)] });
                };
                proc->started = true;
                clock.setFeeds({ feed });
                clock.setIOProcs({ proc });

                const MonotonicTime joined = time.now();
                clock.start();
                // When each piece sent after the join reaches us: in order, some late.
                std::vector<MonotonicTime> arrivals;
                for (std::size_t k = 0; k < runs[run].size(); ++k) {
                    const MonotonicTime at = joined + std::int64_t(k + 1) * pieceLength - sendPhase + runs[run][k];
                    arrivals.push_back(arrivals.empty() ? at : std::max(at, arrivals.back()));
                }
                MonotonicTime lastRead = joined - readPhase;
                std::size_t read = 0; // pieces read
                std::uint64_t written = 0; // frames handed to the capture
                while (read < arrivals.size()) {
                    lastRead = std::max(arrivals[read], lastRead + kBatchWindow);
                    time.runUntil(lastRead);
                    const std::size_t from = read;
                    while (read < arrivals.size() && arrivals[read] <= lastRead)
                        ++read;
                    // Written through a pointer: the sanitizer tree runs this thousands of times
                    // unoptimised.
                    std::vector<float> frames(2 * (read - from) * delivery.pieceFrames);
                    for (float *out = frames.data(), *end = out + frames.size(); out != end; out += 2)
                        out[0] = out[1] = float(++written);
                    feed->ring->write(frames.data(), frames.size() / 2);
                    clock.dataArrived();
                }
                clock.stop();

                ASSERT_FALSE(cycles.empty());
                double longestPause = Ms(cycles.front().at - joined).count();
                for (std::size_t i = 1; i < cycles.size(); ++i)
                    longestPause = std::max(longestPause, Ms(cycles[i].at - cycles[i - 1].at).count());
                EXPECT_LT(longestPause, 45.0);

                const auto heard
                    = std::find_if(cycles.begin(), cycles.end(), [](const Cycle& c) { return c.first > 0; });
                ASSERT_NE(heard, cycles.end());
                // Its cushion, the cycles owed, a fragment of two cycles and one late piece at most.
            EXPECT_LT(Ms(heard->at - joined).count(), 200.0) << "the joined stream was heard late";
                for (auto it = heard; it != cycles.end(); ++it) {
                    ASSERT_EQ(it->last, it->first + float(kCycle - 1))
                        << "silence put into cycle " << it - cycles.begin();
                    if (it != heard) {
                        ASSERT_EQ(it->first, std::prev(it)->last + 1)
                            << "audio lost before cycle " << it - cycles.begin();
                    }
                }
                EXPECT_EQ(clock.continuity().counts(), AudioContinuity::Counts {});
                if (HasFailure())
                    return;
            }
        }
    }
}

// PipeWire is asked for fragments of one cycle and sends them whole (or in pieces of its graph's
// quantum, or smaller); PulseAudio is asked for fragments of two cycles and sends as its sink
// renders: whole fragments, or pieces of 10 ms. On a busy machine either server sends late by up
// to 40 ms now and then.
INSTANTIATE_TEST_SUITE_P(Servers, PulseCaptureClockJoinTest,
    ::testing::Values(Delivery { "PipeWire", kCycle, kCycle, 40ms },
        Delivery { "PipeWireQuantumPieces", kCycle, 1024, 40ms }, Delivery { "PipeWireSmallPieces", kCycle, 480, 40ms },
        Delivery { "PulseAudio", 2 * kCycle, 2 * kCycle, 40ms },
        Delivery { "PulseAudioRenderedPieces", 2 * kCycle, 480, 40ms }),
    [](const auto& info) { return std::string(info.param.server); });

// A stream first heard after the loop was held (another thread had the mainloop lock) owes several
// cycles at once: it counts from where it still holds its cushion once they have run, so that the
// next fragment, late, is waited for from the cushion, with no pause of 45 ms.
TEST(PulseCaptureClockTest, AStreamHeardAfterAHeldLoopKeepsItsCushionForTheNextLateFragment)
{
    auto loop = std::make_unique<VirtualLoop>();
    VirtualLoop& time = *loop;
    PulseCaptureClock clock(std::move(loop), kRate, 2, kCycle, kCycle);
    auto feed = std::make_shared<PulseRecordStream::Feed>();
    feed->ring = std::make_shared<FrameRing>(std::size_t(kRate), 2);
    std::vector<MonotonicTime> audible;
    auto proc = std::make_shared<PulseCaptureClock::IOProc>();
    proc->block = [&](ConstAudioBufferList input, const AudioTimeStamp&) {
        if (static_cast<const float*>(input[0].data)[0] != 0)
            audible.push_back(time.now());
    };
    proc->started = true;
    clock.setFeeds({ feed });
    clock.setIOProcs({ proc });
    const MonotonicTime start = time.now();
    clock.start();

    // Held for three cycles and more; then the cushion (30 ms) and a cycle are read at once.
    time.hold(start + 70ms);
    const std::vector<float> audio(2 * kRate, 0.25f);
    feed->ring->write(audio.data(), 2400);
    clock.dataArrived();
    // The next fragment comes 45 ms later, the ones after it every 20 ms.
    for (auto at = start + 115ms; at <= start + 400ms; at += 20ms) {
        time.runUntil(at);
        feed->ring->write(audio.data(), kCycle);
        clock.dataArrived();
    }
    clock.stop();

    ASSERT_GE(audible.size(), 10u);
    for (std::size_t i = 1; i < audible.size(); ++i)
        EXPECT_LT(Ms(audible[i] - audible[i - 1]).count(), 45.0) << "before audible cycle " << i;
    EXPECT_EQ(clock.continuity().counts(), AudioContinuity::Counts {});
}

// A calibration's isolation shortens a running capture's cycle, and the capture gives it back a
// second later: with the short cycle the connection reads promptly and an IO call comes every
// 10 ms, whether the server sends pieces shorter than the cycle or longer ones (PulseAudio sends a
// monitor's audio as the sink renders it, 20 ms at a time); the audio runs on across both changes
// without a frame lost, repeated or filled in.
TEST(PulseCaptureClockTest, AShortenedCycleIsReadPromptlyAndTheAudioRunsOnAcrossTheChanges)
{
    for (const auto piece : { 5ms, 20ms }) {
        SCOPED_TRACE("the server sends pieces of " + std::to_string(piece.count()) + " ms");
        const std::size_t pieceFrames = std::size_t(kRate * std::chrono::duration<double>(piece).count());
        auto loop = std::make_unique<VirtualLoop>();
        VirtualLoop& time = *loop;
        PulseCaptureClock clock(std::move(loop), kRate, 2, kCycle, 2 * kCycle);
        auto feed = std::make_shared<PulseRecordStream::Feed>();
        feed->ring = std::make_shared<FrameRing>(std::size_t(kRate), 2);
        struct Call {
            MonotonicTime at;
            std::size_t frames;
            std::uint64_t end; // the cycle's end, on the clock's host time
        };
        std::vector<Call> calls;
        std::vector<float> heard; // the left channel
        auto proc = std::make_shared<PulseCaptureClock::IOProc>();
        proc->block = [&](ConstAudioBufferList input, const AudioTimeStamp& stamp) {
            const auto* samples = static_cast<const float*>(input[0].data);
            const std::size_t frames = input[0].dataByteSize / (2 * sizeof(float));
            calls.push_back({ time.now(), frames, stamp.hostTimeNs });
            for (std::size_t i = 0; i < frames; ++i)
                heard.push_back(samples[2 * i]);
        };
        proc->started = true;
        clock.setFeeds({ feed });
        clock.setIOProcs({ proc });
        const MonotonicTime start = time.now();
        clock.start();
        EXPECT_FALSE(time.readsPromptly);

        // The server sends pieces of a ramp (frame n holds n + 1); the reads take them as they come.
        float next = 1;
        auto sendUntil = [&](MonotonicTime until) {
            for (auto at = time.now() + piece; at <= until; at += piece) {
                time.runUntil(at);
                std::vector<float> samples(2 * pieceFrames);
                for (std::size_t i = 0; i < pieceFrames; ++i, ++next)
                    samples[2 * i] = samples[2 * i + 1] = next;
                feed->ring->write(samples.data(), pieceFrames);
                clock.dataArrived();
            }
        };
        sendUntil(start + 203ms);
        const std::size_t before = calls.size();
        clock.setCycleFrames(kCycle / 2);
        EXPECT_TRUE(time.readsPromptly);
        EXPECT_EQ(clock.fragmentFrames(), kCycle);
        sendUntil(start + 703ms);
        const std::size_t shortened = calls.size();
        clock.setCycleFrames(kCycle);
        EXPECT_FALSE(time.readsPromptly);
        EXPECT_EQ(clock.fragmentFrames(), 2 * kCycle);
        sendUntil(start + 1000ms);
        clock.stop();

        for (std::size_t i = before + 1; i < shortened; ++i) {
            EXPECT_EQ(calls[i].frames, kCycle / 2) << "call " << i;
            EXPECT_LE(Ms(calls[i].at - calls[i - 1].at).count(), 10.0) << "call " << i;
        }
        EXPECT_GE(shortened - before, 45u);
        // Each cycle ends its own length after the one before, across both changes.
        for (std::size_t i = 1; i < calls.size(); ++i)
            EXPECT_NEAR(double(calls[i].end - calls[i - 1].end), calls[i].frames / kRate * 1e9, 1e3) << "call " << i;
        EXPECT_EQ(calls.back().frames, kCycle);
        auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0; });
        ASSERT_NE(first, heard.end());
        for (auto it = first + 1; it != heard.end(); ++it)
            ASSERT_EQ(*it, *(it - 1) + 1) << "at heard frame " << (it - heard.begin());
        EXPECT_GE(heard.back(), next - float(kRate * 0.1));
        EXPECT_EQ(clock.continuity().counts(), AudioContinuity::Counts {});
    }
}

// A reader that falls behind while the server holds its audio: the loop held (another thread had
// the mainloop lock, the machine was busy), or the IO queue blocked (the emission thread stalled)
// while the fragments kept coming. Either way it is late, not starved: every cycle owed runs, in
// order, with the audio that was held, and nothing is filled in or thrown away.
struct LateReader {
    const char* name;
    std::chrono::milliseconds held; // no read at all for this long
    std::chrono::milliseconds queueBlocked; // reads go on, the IO queue runs nothing
};

void PrintTo(const LateReader& late, std::ostream* out)
{
    *out << late.name;
}

class PulseCaptureClockLateReaderTest : public ::testing::TestWithParam<LateReader> { };

TEST_P(PulseCaptureClockLateReaderTest, CatchesUpOnEverythingHeldWithoutPaddingOrDropping)
{
    const LateReader late = GetParam();
    auto loop = std::make_unique<VirtualLoop>();
    VirtualLoop& time = *loop;
    PulseCaptureClock clock(std::move(loop), kRate, 2, kCycle, kCycle);
    auto feed = std::make_shared<PulseRecordStream::Feed>();
    feed->ring = std::make_shared<FrameRing>(std::size_t(3 * kRate), 2);

    auto queue = SerialQueue::create("LateReaderIO");
    std::mutex lock;
    std::vector<std::pair<float, float>> cycles; // first and last frame number of each cycle
    auto proc = std::make_shared<PulseCaptureClock::IOProc>();
    proc->queue = queue;
    proc->block = [&](ConstAudioBufferList input, const AudioTimeStamp&) {
        const auto* samples = static_cast<const float*>(input[0].data);
        std::lock_guard guard(lock);
        cycles.emplace_back(samples[0], samples[2 * (kCycle - 1)]);
    };
    proc->started = true;
    clock.setFeeds({ feed });
    clock.setIOProcs({ proc });

    // The server sends a numbered cycle's worth every 20 ms from the start on.
    const MonotonicTime start = time.now();
    std::uint64_t sent = 0;
    std::vector<float> frames;
    auto sendUntil = [&](MonotonicTime until) {
        frames.clear();
        for (; start + std::int64_t(sent / kCycle + 1) * 20ms <= until; sent += kCycle)
            for (std::uint32_t f = 0; f < kCycle; ++f)
                frames.insert(frames.end(), 2, float(sent + f + 1));
        feed->ring->write(frames.data(), frames.size() / 2);
        clock.dataArrived();
    };
    bool blocked = false;
    auto readEvery20msUntil = [&](MonotonicTime until) {
        for (MonotonicTime at = time.now() + 20ms; at <= until; at += 20ms) {
            time.runUntil(at);
            sendUntil(at);
            if (!blocked)
                queue->sync([] {}); // the IO queue keeps up with the virtual time
        }
    };
    clock.start();
    readEvery20msUntil(start + 300ms);

    std::promise<void> unblock;
    queue->async([until = unblock.get_future().share()] { until.wait(); });
    blocked = true;
    readEvery20msUntil(time.now() + late.queueBlocked);
    blocked = false;
    unblock.set_value();
    queue->sync([] {});

    time.hold(time.now() + late.held);
    sendUntil(time.now()); // all that came meanwhile, read at once
    queue->sync([] {});
    readEvery20msUntil(time.now() + 400ms);
    clock.stop();
    queue->sync([] {});

    std::lock_guard guard(lock);
    // Every cycle owed ran: none was skipped for being late.
    EXPECT_EQ(cycles.size(), std::size_t((time.now() - start) / 20ms));
    const auto heard = std::find_if(cycles.begin(), cycles.end(), [](const auto& c) { return c.first > 0; });
    ASSERT_NE(heard, cycles.end());
    EXPECT_EQ(heard->first, 1.0f) << "audio lost before the stream was heard";
    for (auto it = heard; it != cycles.end(); ++it) {
        ASSERT_EQ(it->second, it->first + float(kCycle - 1)) << "silence put into cycle " << it - cycles.begin();
        if (it != heard) {
            ASSERT_EQ(it->first, std::prev(it)->second + 1) << "audio lost before cycle " << it - cycles.begin();
        }
    }
    // What is left is the cushion the stream keeps, not a backlog.
    EXPECT_LE(feed->ring->available(), std::size_t(0.030 * kRate) + 2 * kCycle);
    EXPECT_EQ(clock.continuity().counts(), AudioContinuity::Counts {});
}

// Held for more cycles than one task carries, and for longer than a second; a blocked IO queue
// fills every task the clock may have queued.
INSTANTIATE_TEST_SUITE_P(Late, PulseCaptureClockLateReaderTest,
    ::testing::Values(LateReader { "HeldForFifteenCycles", 300ms, 0ms },
        LateReader { "HeldForOneAndAHalfSeconds", 1500ms, 0ms },
        LateReader { "IOQueueBlockedForHalfASecond", 0ms, 500ms }),
    [](const auto& info) { return std::string(info.param.name); });

// Collects what the capture logs.
class CaptureLines final : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory category, std::string_view message, bool) override
    {
        if (category == LogCategory::capture)
            lines.emplace_back(message);
    }
    std::vector<std::string> lines; // the clock's own thread
};

// A stall costs the audio that the capture never got, said once, with its cause: the process or
// its capture thread held (the server kept what it could; the ring takes what fits), or a server
// that sent nothing while the thread ran on.
struct Stall {
    const char* name;
    std::chrono::milliseconds held; // the loop runs nothing
    std::chrono::milliseconds serverKeeps; // of what came while held, the newest the server still has
    std::uint32_t cyclesPerRead; // the most a read brings (PipeWire sends a backlog over seconds); 0: all
    std::size_t ringFrames;
    bool fragmentLate; // the clock waited for a fragment as the hold began: its timer runs first after
    std::chrono::milliseconds serverSilent; // the loop runs on; the server sends nothing, nor later
    const char* cause; // in the one line; none when nothing is lost
};

void PrintTo(const Stall& stall, std::ostream* out)
{
    *out << stall.name;
}

class PulseCaptureClockStallTest : public ::testing::TestWithParam<Stall> { };

TEST_P(PulseCaptureClockStallTest, SaysOnceWhatTheStallCostAndWhy)
{
    const Stall stall = GetParam();
    auto lines = std::make_shared<CaptureLines>();
    DiagnosticLogger::shared().setSink(lines);
    auto loop = std::make_unique<VirtualLoop>();
    VirtualLoop& time = *loop;
    PulseCaptureClock clock(std::move(loop), kRate, 2, kCycle, kCycle);
    auto feed = std::make_shared<PulseRecordStream::Feed>();
    feed->ring = std::make_shared<FrameRing>(stall.ringFrames, 2);
    std::vector<std::pair<float, float>> cycles; // first and last frame number of each cycle
    auto proc = std::make_shared<PulseCaptureClock::IOProc>();
    proc->block = [&](ConstAudioBufferList input, const AudioTimeStamp&) {
        const auto* samples = static_cast<const float*>(input[0].data);
        cycles.emplace_back(samples[0], samples[2 * (kCycle - 1)]);
    };
    proc->started = true;
    clock.setFeeds({ feed });
    clock.setIOProcs({ proc });

    // The server records a numbered cycle's worth every 20 ms; a read hands the capture what it
    // has sent since the last one, as the record stream does (what does not fit overflows).
    const MonotonicTime start = time.now();
    std::uint64_t recorded = 0; // frames the server has recorded
    std::uint64_t sent = 0; // of those, handed over or lost
    std::uint64_t lost = 0; // of those, never handed over, or overflowed
    auto recordUntil = [&](MonotonicTime until) {
        recorded = std::max(recorded, std::uint64_t((until - start) / 20ms) * kCycle);
    };
    auto read = [&] {
        recordUntil(time.now());
        std::vector<float> frames;
        const std::uint64_t until
            = stall.cyclesPerRead > 0 ? std::min<std::uint64_t>(recorded, sent + stall.cyclesPerRead * kCycle) : recorded;
        for (; sent < until; ++sent)
            frames.insert(frames.end(), 2, float(sent + 1));
        const std::size_t count = frames.size() / 2;
        const std::size_t overflow = count - feed->ring->write(frames.data(), count);
        feed->overflowFrames += overflow;
        lost += overflow;
        clock.dataArrived();
    };
    auto readEvery20msUntil = [&](MonotonicTime until) {
        for (MonotonicTime at = time.now() + 20ms; at <= until; at += 20ms) {
            time.runUntil(at);
            read();
        }
    };
    clock.start();
    readEvery20msUntil(start + 300ms);

    if (stall.fragmentLate) {
        time.runUntil(time.now() + 100ms); // the cushion runs out: a cycle waits for its audio
        recordUntil(time.now());
    }
    if (stall.held > 0ms) {
        const MonotonicTime from = time.now();
        time.hold(from + stall.held);
        recordUntil(time.now());
        // The server's buffer overflowed: the oldest of what came while held is gone.
        const auto kept = std::uint64_t(stall.serverKeeps / 20ms) * kCycle;
        const auto came = std::uint64_t(stall.held / 20ms) * kCycle;
        if (kept < came) {
            sent += came - kept;
            lost += came - kept;
        }
        if (stall.fragmentLate)
            time.runUntil(time.now()); // the overdue timer runs before the read
        read();
    }
    if (stall.serverSilent > 0ms) {
        const MonotonicTime from = time.now();
        for (MonotonicTime at = from + 20ms; at <= from + stall.serverSilent; at += 20ms) {
            time.runUntil(at);
            recordUntil(at);
            lost += recorded - sent; // at the server
            sent = recorded;
            clock.dataArrived();
        }
    }
    readEvery20msUntil(time.now() + 3s);
    clock.stop();
    DiagnosticLogger::shared().setSink(nullptr);

    // Every cycle owed ran: the capture is not left behind its clock.
    EXPECT_EQ(cycles.size(), std::size_t((time.now() - start) / 20ms));
    // The audio missing between the first frame heard and the last, against what it says it cost.
    const auto heard = std::find_if(cycles.begin(), cycles.end(), [](const auto& c) { return c.first > 0; });
    ASSERT_NE(heard, cycles.end());
    std::uint64_t audible = 0;
    float last = 0;
    for (auto it = heard; it != cycles.end(); ++it) {
        if (it->first == 0)
            continue;
        ASSERT_EQ(it->second, it->first + float(kCycle - 1)) << "silence put into cycle " << it - cycles.begin();
        ASSERT_GT(it->first, last) << "audio repeated at cycle " << it - cycles.begin();
        audible += kCycle;
        last = it->second;
    }
    const std::uint64_t missing = std::uint64_t(last - heard->first + 1) - audible;
    EXPECT_EQ(missing, lost);
    EXPECT_EQ(lost > 0, stall.cause != nullptr) << "the fixture's stall";
    const auto counts = clock.continuity().counts();
    EXPECT_EQ(counts.droppedFrames, 0u) << "what did not fit is part of what the stall cost, counted once";
    // What it counts is what is missing, within the cushion it builds up again.
    EXPECT_NEAR(double(counts.insertedFrames), double(missing), 2.0 * kCycle);
    EXPECT_EQ(counts.insertedStretches, stall.cause ? 1u : 0u);
    std::vector<std::string> said;
    for (const auto& line : lines->lines)
        if (line.find("inserted silence") != std::string::npos || line.find("dropped audio") != std::string::npos)
            said.push_back(line);
    if (!stall.cause) {
        EXPECT_TRUE(said.empty()) << said.front();
        return;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(stall.cause), std::string::npos) << said[0];
}

// PulseAudio keeps 10 s of a record stream for a late reader and PipeWire 5.5 s: a 1.5 s stall
// overflows the ring the clock reads (a second), not the server, but a longer one may.
INSTANTIATE_TEST_SUITE_P(Stalls, PulseCaptureClockStallTest,
    ::testing::Values(
        Stall { "ProcessHeldTheRingOverflows", 1500ms, 1500ms, 0, 48000, false, 0ms,
            "(audio lost while the process or its capture thread was held 1500 ms)" },
        Stall { "ProcessHeldTheServerKeptASecond", 1500ms, 1000ms, 0, 3 * 48000, false, 0ms, "held 1500 ms" },
        Stall { "ProcessHeldWhileAFragmentWasLate", 1500ms, 1500ms, 0, 48000, true, 0ms, "held 1520 ms" },
        Stall { "ProcessHeldNothingLost", 1500ms, 1500ms, 0, 3 * 48000, true, 0ms, nullptr },
        Stall { "ProcessHeldTheBacklogComesSlowly", 3500ms, 3500ms, 3, 48000, false, 0ms, nullptr },
        Stall { "ProcessHeldWhatTheServerKeptComesSlowly", 3500ms, 2000ms, 3, 48000, false, 0ms, "held 3500 ms" },
        Stall { "ServerStalled", 0ms, 0ms, 0, 48000, false, 1500ms, "(the sound server stalled)" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tandrel
