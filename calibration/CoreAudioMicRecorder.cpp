/*
 * Captures one microphone through an IO callback and accumulates it as mono floats, with a marker
 * for where the probe began. A start reads the device's stream format, resets the recording, then
 * creates and starts the IO proc. Each callback averages its channels into one sample per frame
 * and appends the result under the lock. Stopping tears the IO proc down first, then hands back
 * the samples with their rate and marker.
 */
#include "calibration/CoreAudioMicRecorder.h"

#include "platform/audio/AudioHardwareSupport.h"

#include <cmath>
#include <cstring>

namespace tandrel {

namespace {

constexpr double kFallbackRate = 48000;
constexpr double kReservedSeconds = 5;

// One sample of a format, widened to float; not-finite values count as silence.
template <typename T> float sampleAt(const std::byte* data, std::size_t index, float scale)
{
    // Copying the bytes out avoids any alignment demand on the device's buffer.
    T value;
    std::memcpy(&value, data + index * sizeof(T), sizeof(T));
    const float sample = float(value) * scale;
    return std::isfinite(sample) ? sample : 0.0f;
}

// The mean of the `channels` interleaved samples of each of `frames` frames.
template <typename T> std::vector<float> mixInterleaved(const void* data, std::size_t frames, std::size_t channels, float scale)
{
    const auto* bytes = static_cast<const std::byte*>(data);
    std::vector<float> mono(frames);
    // Needs at least one channel, which handleInput ensures by raising a count of 0 to 1.
    const float share = 1.0f / float(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += sampleAt<T>(bytes, f * channels + c, scale);
        mono[f] = channels == 1 ? sum : share * sum;
    }
    return mono;
}

// One channel per buffer: the mean over the buffers, each as far as it reaches.
std::vector<float> mixPlanar(ConstAudioBufferList input, std::size_t frames)
{
    std::vector<float> mono(frames, 0.0f);
    // The divisor counts every buffer, even one that is null or short. With two buffers, a frame
    // that only one reaches with 0.5 comes out as 0.25.
    const float share = 1.0f / float(input.size());
    for (const AudioBuffer& buffer : input) {
        if (!buffer.data)
            continue;
        const auto* bytes = static_cast<const std::byte*>(buffer.data);
        const std::size_t reach = std::min<std::size_t>(buffer.dataByteSize / 4, frames);
        for (std::size_t i = 0; i < reach; ++i)
            mono[i] += share * sampleAt<float>(bytes, i, 1.0f);
    }
    return mono;
}

} // namespace

std::shared_ptr<CoreAudioMicRecorder> CoreAudioMicRecorder::create(
    std::shared_ptr<AudioHardware> hardware, PhysicalMicrophoneDevice device)
{
    return std::shared_ptr<CoreAudioMicRecorder>(new CoreAudioMicRecorder(std::move(hardware), std::move(device)));
}

CoreAudioMicRecorder::CoreAudioMicRecorder(std::shared_ptr<AudioHardware> hardware, PhysicalMicrophoneDevice device)
    : hardware_(std::move(hardware))
    , device_(std::move(device))
    , ioQueue_(SerialQueue::create("com.quillmarsh.Tandrel.AcousticMicCapture"))
    , actualSampleRate_(device_.sampleRate > 0 ? device_.sampleRate : kFallbackRate)
{
}

CoreAudioMicRecorder::~CoreAudioMicRecorder()
{
    // Stopping never waits for the IO queue: this may be its last IO call letting go.
    stop();
}

Error CoreAudioMicRecorder::failure(AudioStatus status, const char* before, const char* after) const
{
    // The caller's `after` ends in an open "(code ", closed here, so a status of 0 reads:
    // Microphone "Name" audio format unreadable (code 0).
    return audioStatusError(status, before + ("\"" + device_.name + "\"") + after + std::to_string(status) + ").");
}

Status CoreAudioMicRecorder::start()
{
    (void)stop();

    const auto format = hardware_->getStreamFormat(device_.deviceID, inputAddress(audio_property::kStreamFormat));
    if (!format.ok())
        return failure(AudioStatus(format.error().code), "Microphone ", " audio format unreadable (code ");
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(format->sampleRate > 0) || format->channelsPerFrame == 0)
        return failure(kAudioStatusOK, "Microphone ", " audio format unreadable (code ");

    {
        // The recording must be reset and marked running before the IO proc exists, because
        // handleInput drops input while isRunning_ is false and reads the format stored here.
        std::lock_guard guard(lock_);
        streamASBD_ = *format;
        actualSampleRate_ = format->sampleRate;
        samples_.clear();
        // At 48000 Hz this reserves 240000 samples, so appends within the first five seconds don't
        // reallocate while holding the lock.
        samples_.reserve(std::size_t(format->sampleRate * kReservedSeconds));
        scheduleStartSampleInRecording_.reset();
        isRunning_ = true;
    }

    auto block = [weak = weak_from_this()](ConstAudioBufferList input, const AudioTimeStamp&) {
        if (auto self = weak.lock())
            self->handleInput(input);
    };
    const auto created = hardware_->createIOProc(device_.deviceID, ioQueue_, std::move(block));
    if (!created.ok() || *created == kInvalidIOProcID) {
        std::lock_guard guard(lock_);
        isRunning_ = false;
        return failure(created.ok() ? kAudioStatusOK : AudioStatus(created.error().code), "Unable to open microphone ",
            " (code ");
    }
    // Stored before the device is started, so that the stop() on a failed start finds the proc and
    // destroys it.
    ioProcID_ = *created;
    if (const AudioStatus status = hardware_->startDevice(device_.deviceID, *ioProcID_); status != kAudioStatusOK) {
        (void)stop();
        return failure(status, "Unable to start listening on ", " (code ");
    }
    return {};
}

CoreAudioMicRecorder::Recording CoreAudioMicRecorder::stop()
{
    // Taking the id out first makes a repeated stop skip the hardware calls. They run before the
    // lock is taken, so a callback in progress can still acquire it.
    if (const auto proc = std::exchange(ioProcID_, std::nullopt)) {
        hardware_->stopDevice(device_.deviceID, *proc);
        hardware_->destroyIOProc(device_.deviceID, *proc);
    }
    std::lock_guard guard(lock_);
    isRunning_ = false;
    return { samples_, actualSampleRate_, scheduleStartSampleInRecording_.value_or(0) };
}

void CoreAudioMicRecorder::markScheduleEmissionStart()
{
    // Counts only samples already appended, so the marker falls on a boundary between callbacks:
    // after ten callbacks of 480 frames it is 4800.
    std::lock_guard guard(lock_);
    if (!scheduleStartSampleInRecording_)
        scheduleStartSampleInRecording_ = std::int64_t(samples_.size());
}

void CoreAudioMicRecorder::handleInput(ConstAudioBufferList input)
{
    std::uint32_t flags = 0;
    std::uint32_t bits = 0;
    {
        std::lock_guard guard(lock_);
        if (!isRunning_)
            return;
        flags = streamASBD_.formatFlags;
        bits = streamASBD_.bitsPerChannel;
    }
    if (input.empty() || !input[0].data || input[0].dataByteSize == 0)
        return;
    const AudioBuffer& first = input[0];
    const std::size_t channels = std::max<std::uint32_t>(first.numberChannels, 1);
    // Bytes per frame of the first buffer: 16-bit stereo gives 2 * 2 = 4, so 1024 bytes hold 256
    // frames. Raising the bits to at least 8 keeps the divisor below from being zero.
    const std::size_t bytesPerFrame = channels * (std::max<std::uint32_t>(bits, 8) / 8);
    if (first.dataByteSize < bytesPerFrame)
        return;
    const std::size_t frames = first.dataByteSize / bytesPerFrame;

    const bool isFloat = (flags & StreamFormat::kIsFloat) != 0;
    const bool isSignedInteger = (flags & StreamFormat::kIsSignedInteger) != 0;
    std::vector<float> mono;
    if (isFloat && bits == 32) {
        // Several buffers of one channel each are averaged together; in every other layout only
        // the first buffer is read.
        if (input.size() >= 2 && first.numberChannels <= 1)
            mono = mixPlanar(input, frames);
        else
            mono = mixInterleaved<float>(first.data, frames, channels, 1.0f);
    } else if (isSignedInteger && bits == 32) {
        mono = mixInterleaved<std::int32_t>(first.data, frames, channels, 1.0f / 2147483648.0f);
    } else if (isSignedInteger && bits == 16) {
        // Full scale maps to -1 up to just under 1: 16384 becomes 0.5 and -32768 becomes -1.
        mono = mixInterleaved<std::int16_t>(first.data, frames, channels, 1.0f / 32768.0f);
    } else {
        return; // a format we do not convert
    }

    // The state is checked again because stop() may have run during the conversion; such a late
    // block is dropped.
    std::lock_guard guard(lock_);
    if (isRunning_)
        samples_.insert(samples_.end(), mono.begin(), mono.end());
}

} // namespace tandrel
