/*
 * Works out what a microphone records by evaluating each speaker's timed runs of samples at the
 * exact, usually fractional, instant of every microphone sample. The offline render() and the live
 * room share that mix, Heard::sampleAt, which reads tracks of segments through soundAt(). render()
 * builds its tracks up front; in the live room play() and the output listeners add to them through
 * append(), while the hardware's input callback reads them in hear(), all under one lock. A live
 * room comes from create(), because its callbacks hold weak pointers to a shared owner.
 */
#include "platform/audio/SimulatedRoom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tandrel {

namespace {

using Segment = SimulatedRoom::Segment;
using Track = std::vector<Segment>;

// Windowed-sinc interpolation: 16 zero crossings on each side, Blackman window, read from a table
// with 256 steps per zero crossing.
constexpr int kZeroCrossings = 16;
constexpr int kTableSteps = 256;
constexpr std::size_t kSilenceBlock = 64;

// Entries from x = 16 on stay zero, so kernel() may read table[i + 1] over its whole range: x =
// 15.999 gives index 4095 and also reads 4096.
const std::array<float, kZeroCrossings * kTableSteps + 2>& sincTable()
{
    static const auto table = [] {
        std::array<float, kZeroCrossings * kTableSteps + 2> t {};
        const double pi = std::numbers::pi;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double x = double(i) / kTableSteps;
            if (x >= kZeroCrossings)
                continue;
            // The limit at x = 0 is set by hand, since 0 / 0 would put a NaN in the table.
            const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = x / kZeroCrossings;
            // The window weighs 0.42 + 0.5 + 0.08 = 1 at the centre and 0.42 - 0.5 + 0.08 = 0 at
            // the last crossing, so the kernel ends without a step.
            t[i] = float(sinc * (0.42 + 0.5 * std::cos(pi * w) + 0.08 * std::cos(2 * pi * w)));
        }
        return t;
    }();
    return table;
}

// The kernel is symmetric, so one half is stored; values between table steps are interpolated
// linearly.
double kernel(double x) // x in zero crossings, |x| < kZeroCrossings
{
    const auto& table = sincTable();
    const double at = std::abs(x) * kTableSteps;
    const auto i = std::size_t(at);
    const double frac = at - double(i);
    return double(table[i]) * (1 - frac) + double(table[i + 1]) * frac;
}

// A track's sound at room time `t`, band-limited to `cutoffRatio` of its own Nyquist frequency.
double soundAt(const Track& track, double t, double cutoffRatio)
{
    double sum = 0;
    // A lower cutoff widens the kernel: ratio 0.5 reaches 32 samples to each side instead of 16.
    const double reach = kZeroCrossings / cutoffRatio; // in the segment's samples
    for (std::size_t s = 0; s < track.size(); ++s) {
        const Segment& segment = track[s];
        // Fractional position within the segment: 0.0001 s after its start at 48000 Hz, u is 4.8.
        const double u = (t - segment.startSec) * segment.rate;
        const auto size = double(segment.samples.size());
        if (u < -reach || u > size + reach)
            continue;
        // Clamping to the stored samples treats everything outside the segment as silence. An
        // empty segment gives last = -1 and is skipped below.
        const auto first = std::int64_t(std::max(std::ceil(u - reach), 0.0));
        const auto last = std::int64_t(std::min(std::floor(u + reach), size - 1));
        if (last < first)
            continue;
        bool any = false;
        // Samples 100 to 132 touch blocks 1 and 2; if neither holds sound, the costly sum is
        // skipped.
        for (auto b = std::size_t(first) / kSilenceBlock; b <= std::size_t(last) / kSilenceBlock && !any; ++b)
            any = segment.sounding[b];
        if (!any)
            continue;
        for (std::int64_t n = first; n <= last; ++n) {
            const double x = (u - double(n)) * cutoffRatio;
            // A sample exactly at the reach has |x| = 16, outside what kernel() accepts. The
            // cutoffRatio factor offsets the larger number of samples under a widened kernel,
            // keeping the level.
            if (std::abs(x) < kZeroCrossings)
                sum += double(segment.samples[std::size_t(n)]) * cutoffRatio * kernel(x);
        }
    }
    return sum;
}

// Holds references only, so it must not outlive the room or tracks; the live room builds one per
// callback, under its lock.
struct Heard {
    const SimulatedRoom::Description& room;
    const std::vector<Track>& tracks;

    // The microphone's sample taken at room time `t`: what reached it an ADC latency earlier, its
    // noise and hum.
    float sampleAt(double t, std::mt19937_64& random) const
    {
        const double heardAt = t - room.microphone.adcLatencyMs / 1000;
        double sum = 0;
        // Speakers without a track are silent, and tracks without a speaker are ignored.
        for (std::size_t s = 0; s < room.speakers.size() && s < tracks.size(); ++s) {
            const SimulatedRoom::Speaker& speaker = room.speakers[s];
            if (!speaker.enabled || tracks[s].empty())
                continue;
            // A 96000 Hz track heard at 48000 Hz is cut to 0.5 of its band to prevent aliasing; a
            // slower track keeps its full band.
            const double cutoff = std::min(1.0, room.microphone.sampleRate / tracks[s].front().rate);
            auto path = [&](double delayMs, double gain) {
                sum += gain * soundAt(tracks[s], heardAt - delayMs / 1000, cutoff);
            };
            // With a 10 ms path at gain 0.5, a reflection of 5 ms and relative gain 0.4 arrives
            // after 15 ms at gain 0.2.
            path(speaker.pathLatencyMs, speaker.gain);
            for (const auto& reflection : speaker.reflections)
                path(speaker.pathLatencyMs + reflection.extraDelayMs, double(speaker.gain) * reflection.relativeGain);
        }
        const SimulatedRoom::Noise& noise = room.noise;
        // The distribution needs a positive sigma; without noise no random number is drawn.
        if (noise.sigma > 0)
            sum += std::normal_distribution<double>(0, noise.sigma)(random);
        if (noise.humAmplitude != 0)
            sum += noise.humAmplitude * std::sin(2 * std::numbers::pi * noise.humHz * t);
        return float(sum);
    }
};

// Seconds between two samples of the microphone's own clock.
double microphonePeriod(const SimulatedRoom::Microphone& microphone)
{
    // At 48000 Hz and +100 ppm the microphone takes 48004.8 samples per second of room time, so
    // the period shrinks.
    return 1.0 / (microphone.sampleRate * (1 + microphone.clockSkewPpm * 1e-6));
}

// Within this much of a segment's end, more samples continue it (a device cycle's host time
// jitters); a later start begins a new segment.
constexpr double kContinuationSec = 0.1;

} // namespace

// Flags are rounded up to whole blocks and earlier ones are kept: adding 50 samples to 100 gives 3
// blocks, and marking resumes inside block 1.
void SimulatedRoom::Segment::extend(std::span<const float> more)
{
    const std::size_t first = samples.size();
    samples.insert(samples.end(), more.begin(), more.end());
    sounding.resize((samples.size() + kSilenceBlock - 1) / kSilenceBlock, false);
    for (std::size_t i = first; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            sounding[i / kSilenceBlock] = true;
}

SimulatedRoom::Recording SimulatedRoom::render(const Description& room,
    const std::vector<std::vector<float>>& speakerSignals, double signalRate, double leadInSec, double durationSec)
{
    std::vector<Track> tracks;
    for (const auto& signal : speakerSignals) {
        Segment segment { 0, signalRate, {}, {} };
        segment.extend(signal);
        tracks.push_back({ std::move(segment) });
    }
    const Heard heard { room, tracks };
    std::mt19937_64 random(room.noise.seed);

    Recording recording;
    recording.sampleRate = room.microphone.sampleRate;
    // A lead-in of 0.1 s at 48000 Hz makes the origin 4800, so sample 0 is taken at a negative
    // time, before the signals start.
    recording.originSample = std::int64_t(std::round(leadInSec * recording.sampleRate));
    // A negative duration becomes zero before the conversion to an unsigned count.
    const auto count = std::size_t(std::max(0.0, std::round(durationSec * recording.sampleRate)));
    const double period = microphonePeriod(room.microphone);
    recording.samples.resize(count);
    // Each time is computed from the index, so rounding errors don't add up; the subtraction is
    // signed because k starts below a positive origin.
    for (std::size_t k = 0; k < count; ++k)
        recording.samples[k] = heard.sampleAt(double(std::int64_t(k) - recording.originSample) * period, random);
    return recording;
}

std::shared_ptr<SimulatedRoom> SimulatedRoom::create(std::shared_ptr<SimulatedAudioHardware> hardware, Description room)
{
    std::shared_ptr<SimulatedRoom> self(new SimulatedRoom(std::move(hardware), std::move(room)));
    // Registered only once a shared_ptr owns the room. The weak capture keeps the callback from
    // owning the room, which itself owns the hardware.
    self->hardware_->setInputRenderer(self->microphone_,
        [weak = std::weak_ptr<SimulatedRoom>(self)](std::uint64_t hostTimeNs, double, std::span<StereoSample> frames) {
            if (auto room = weak.lock())
                room->hear(hostTimeNs, frames);
        });
    return self;
}

// tracks_ and noise_ read the member room_, not the moved-from parameter, so room_ must stay
// declared before them.
SimulatedRoom::SimulatedRoom(std::shared_ptr<SimulatedAudioHardware> hardware, Description room)
    : hardware_(std::move(hardware))
    , room_(std::move(room))
    , tracks_(room_.speakers.size())
    , noise_(room_.noise.seed)
{
    const Microphone& m = room_.microphone;
    SimulatedDevice microphone = simulated_device::microphone(m.uid, m.name, m.transportType, m.sampleRate, 1);
    microphone.bufferFrameSize = m.bufferFrames;
    // The device reports latency in whole frames: 2 ms at 48000 Hz is 96.
    microphone.inputLatencyFrames = std::uint32_t(std::round(m.adcLatencyMs * m.sampleRate / 1000));
    microphone_ = hardware_->addDevice(microphone);
}

SimulatedRoom::~SimulatedRoom()
{
    hardware_->setInputRenderer(microphone_, nullptr);
    for (const Attachment& attachment : attached_)
        hardware_->setOutputListener(attachment.device, nullptr);
}

void SimulatedRoom::attachSpeaker(std::size_t speaker, AudioObjectID outputDevice, int channel)
{
    {
        std::lock_guard guard(lock_);
        // Recorded before the listener is installed, so its first call finds the attachment. The
        // lock is released before calling the hardware, as the listener takes it too.
        attached_.push_back({ outputDevice, speaker, channel });
    }
    hardware_->setOutputListener(outputDevice,
        [weak = weak_from_this(), outputDevice](std::uint64_t hostTimeNs, double rate, std::span<const float> audio) {
            auto room = weak.lock();
            if (!room)
                return;
            std::lock_guard guard(room->lock_);
            // The listener serves every attachment of its device, so one output can feed several
            // speakers.
            for (const Attachment& attachment : room->attached_) {
                if (attachment.device != outputDevice)
                    continue;
                std::vector<float> channel(audio.size() / 2);
                // The audio is interleaved stereo: for channel 1, frame 3 is read from index 7.
                for (std::size_t f = 0; f < channel.size(); ++f)
                    channel[f] = audio[2 * f + std::size_t(attachment.channel)];
                room->append(attachment.speaker, double(hostTimeNs) / 1e9, rate, channel);
            }
        });
}

void SimulatedRoom::play(std::size_t speaker, std::span<const float> samples, double rate, std::uint64_t startNs)
{
    std::lock_guard guard(lock_);
    append(speaker, double(startNs) / 1e9, rate, samples);
}

// The caller must hold the lock. An unknown speaker is ignored, as is a zero, negative or NaN
// rate.
void SimulatedRoom::append(std::size_t speaker, double startSec, double rate, std::span<const float> samples)
{
    if (speaker >= tracks_.size() || !(rate > 0))
        return;
    Track& track = tracks_[speaker];
    // A continued run is joined without a gap and its own start time is dropped: after an end at
    // 2.00 s, a chunk stamped 2.03 s continues there, while one at 2.15 s opens a new segment.
    if (track.empty() || track.back().rate != rate || std::abs(startSec - track.back().endSec()) > kContinuationSec)
        track.push_back(Segment { startSec, rate, {}, {} });
    track.back().extend(samples);
}

void SimulatedRoom::hear(std::uint64_t hostTimeNs, std::span<StereoSample> frames)
{
    std::lock_guard guard(lock_);
    // Only the first callback's host time is used. Later times come from the count of frames
    // delivered, so callback jitter doesn't reach the signal and clock skew builds up as on a real
    // device.
    if (!microphoneStarted_) {
        microphoneStarted_ = true;
        microphoneStartSec_ = double(hostTimeNs) / 1e9;
    }
    const double period = microphonePeriod(room_.microphone);
    const Heard heard { room_, tracks_ };
    for (StereoSample& frame : frames) {
        const float sample = heard.sampleAt(microphoneStartSec_ + double(microphoneFrames_++) * period, noise_);
        frame = { sample, sample };
    }
}

std::vector<std::vector<float>> SimulatedRoom::splitStereo(std::span<const float> interleaved)
{
    std::vector<std::vector<float>> channels(2);
    // An odd last value has no partner and is dropped; empty input still gives two empty channels.
    for (std::size_t f = 0; f + 1 < interleaved.size(); f += 2) {
        channels[0].push_back(interleaved[f]);
        channels[1].push_back(interleaved[f + 1]);
    }
    return channels;
}

} // namespace tandrel
