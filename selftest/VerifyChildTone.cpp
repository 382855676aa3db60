/*
 * Plays a quiet sine on the default output for a limited time and tells by its exit status whether
 * it could start. The device's rate and channel count become a stream format, the renderer fills
 * buffers in that format from the stream's source callback, and the calling thread sleeps until
 * the deadline and then stops the stream. Without a format, a stream, a source or a start, the
 * process status is 2 or 3.
 */
#include "selftest/VerifyChildTone.h"

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioHardware.h"
#include "platform/audio/AudioHardwareSupport.h"
#include "platform/audio/AudioOutputStream.h"
#include "selftest/VerificationContext.h"
#include "selftest/VerificationReport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>

namespace tandrel {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

void writeStartError(const Error& error)
{
    auto line = "VERIFY_CHILD_TONE_ERR: " + VerificationReport::describe(error) + "\n";
    (void)::write(2, line.data(), line.size());
}

} // namespace

std::optional<StreamFormat> childToneFormat(double outputSampleRate, std::uint32_t outputChannels)
{
    double rate = outputSampleRate > 0 ? outputSampleRate : 48000.0;
    return StreamFormat::standardFloat(rate, std::max<std::uint32_t>(outputChannels, 2));
}

// At 48000 Hz the phase step is 2π / 48, so one period takes 48 frames; sampleRate must not be 0.
ChildToneRenderer::ChildToneRenderer(double sampleRate, bool silent)
    : increment_(kTwoPi * kFrequency / sampleRate)
    , amplitude_(silent ? 0.0f : kAmplitude)
{
}

AudioStatus ChildToneRenderer::render(std::uint32_t frameCount, AudioBufferList output)
{
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        auto sample = amplitude_ * static_cast<float>(std::sin(phase_));
        phase_ += increment_;
        // Wrapping keeps the phase small, so that the sine stays precise; one subtraction is
        // enough while the step is below a full turn.
        if (phase_ >= kTwoPi)
            phase_ -= kTwoPi;
        // The size check counts whole samples: 16 bytes take frames 0 to 3, and frame 4 would need
        // 20.
        for (auto& buffer : output)
            if (buffer.data && (i + 1) * sizeof(float) <= buffer.dataByteSize)
                static_cast<float*>(buffer.data)[i] = sample;
    }
    return kAudioStatusOK;
}

int runVerifyChildToneProcess(std::shared_ptr<AudioHardware> hardware, std::chrono::steady_clock::duration playFor)
{
    auto device = hardware->getUInt32(kAudioSystemObject, globalAddress(audio_property::kDefaultOutputDevice));
    // Zeros stand for a missing device or an unreadable format, and childToneFormat replaces them
    // with its defaults.
    double rate = 0;
    std::uint32_t channels = 0;
    if (device) {
        if (auto format = hardware->getStreamFormat(*device, outputAddress(audio_property::kStreamFormat))) {
            rate = format->sampleRate;
            channels = format->channelsPerFrame;
        }
    }
    auto format = childToneFormat(rate, channels);
    if (!format)
        return 2;

    auto stream = hardware->createOutputStream();
    if (!stream) {
        writeStartError(stream.error());
        return 3;
    }
    auto renderer = std::make_shared<ChildToneRenderer>(format->sampleRate, VerificationFaults::fromEnvironment().silentChild);
    // A device that cannot be set does not end the child, so the result is dropped.
    if (device)
        (void)(*stream)->setDevice(*device);
    if (auto status = (*stream)->setSource(*format,
            [renderer](std::uint32_t frames, AudioBufferList output) { return renderer->render(frames, output); });
        status != kAudioStatusOK) {
        writeStartError(statusError(status, "setting the tone source"));
        return 3;
    }
    // Buffered as a media player is: the runs check our capture of the child, and a child starved
    // by a busy machine (or a sound server's thread that takes in what it writes) would put its
    // own silence into what they measure.
    (*stream)->setWriteAhead(AudioOutputStream::WriteAhead::player);
    if (auto started = (*stream)->start(); !started) {
        writeStartError(started.error());
        return 3;
    }
    auto deadline = std::chrono::steady_clock::now() + playFor;
    // Sleeps at most 50 ms and less near the end: with 20 ms left it sleeps 20.
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(50), deadline - std::chrono::steady_clock::now()));
    (*stream)->stop();
    return 0;
}

int runVerifyChildToneProcess()
{
    auto backend = audioBackendFromEnvironment(AudioBackendKind::pulse);
    // A backend error is carried over into the hardware result, so that the one check below covers
    // both.
    auto hardware = backend ? createAudioHardware(*backend) : Result<std::shared_ptr<AudioHardware>>(backend.error());
    if (!hardware) {
        writeStartError(hardware.error());
        return 3;
    }
    return runVerifyChildToneProcess(*hardware, std::chrono::seconds(20));
}

} // namespace tandrel
