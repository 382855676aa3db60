/*
 * Decodes a sound file up front and plays it once through an output stream. The main thread and
 * the stream's render callback share one Render object: the sound in it stays fixed, a fade
 * request travels to the callback in one atomic, and the count of rendered frames comes back in
 * another. Because the callback reports nothing else, a delayed task on the main queue compares
 * that count with the length and reschedules itself until the sound has ended. That task then
 * stops the stream and runs the caller's callback.
 */
#include "calibration/SoundPlayer.h"

#include "core/DiagnosticLogger.h"
#include "platform/audio/AudioHardware.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace tandrel {

namespace {

constexpr const char* kIntroSoundName = "03_Tandrel_AnalogSwell_Pro.wav";
constexpr std::uint32_t kOutputChannels = 2;

void logLine(const std::string& message)
{
    DiagnosticLogger::shared().log(LogCategory::sync, message, true);
}

} // namespace

// What the render thread reads: the sound (fixed once made) and the fade's request, and what it
// reports: the frames played so far.
struct SoundPlayer::Render {
    PcmWav sound;
    std::atomic<std::uint64_t> fadeRequestFrames {0}; // 0: no fade asked
    std::atomic<std::uint64_t> position {0};
    // Render thread only.
    std::uint64_t fadeStart = 0;
    // Stays 0 until a fade is picked up and does not change after that, so the first request the
    // render thread sees is the one that counts.
    std::uint64_t fadeFrames = 0;

    AudioStatus render(std::uint32_t frameCount, AudioBufferList output)
    {
        std::uint64_t at = position.load(std::memory_order_relaxed);
        if (fadeFrames == 0) {
            if (const auto asked = fadeRequestFrames.load(std::memory_order_acquire)) {
                fadeFrames = asked;
                fadeStart = at;
            }
        }
        const std::size_t total = sound.frameCount();
        const std::uint32_t channels = sound.channels;
        // The position keeps counting past the end of the sound, where silence is written. The end
        // check therefore clamps it to the sound's length.
        for (std::uint32_t i = 0; i < frameCount; ++i, ++at) {
            float gain = 1;
            if (fadeFrames)
                gain = float(1.0 - std::min(1.0, double(at - fadeStart) / double(fadeFrames)));
            for (std::uint32_t c = 0; c < output.size(); ++c) {
                float value = 0;
                if (at < total)
                    value = sound.samples[at * channels + std::min(c, channels - 1)] * gain;
                static_cast<float*>(output[c].data)[i] = value;
            }
        }
        position.store(at, std::memory_order_release);
        return kAudioStatusOK;
    }
};

std::unique_ptr<SoundPlayer> SoundPlayer::open(std::shared_ptr<AudioHardware> hardware, const std::filesystem::path& path)
{
    auto sound = PcmWav::read(path);
    if (!sound) {
        logLine("Son d'introduction illisible (" + sound.error().message + ") : introduction sans son");
        return nullptr;
    }
    const auto device = hardware->getUInt32(kAudioSystemObject, PropertyAddress {audio_property::kDefaultOutputDevice});
    auto stream = hardware->createOutputStream();
    auto render = std::make_shared<Render>();
    render->sound = std::move(*sound);
    const auto format = StreamFormat::standardFloat(render->sound.sampleRate, kOutputChannels);
    AudioStatus status = kAudioStatusOK;
    // The checks short-circuit from left to right, so device, stream and format are dereferenced
    // only once they are known to exist, and the source is set after the device.
    if (!device || !stream || !format || (status = (*stream)->setDevice(*device)) != kAudioStatusOK
        || (status = (*stream)->setSource(*format, [render](std::uint32_t frames, AudioBufferList output) {
               return render->render(frames, output);
           })) != kAudioStatusOK) {
        logLine("Pas de sortie audio pour le son d'introduction : introduction sans son");
        return nullptr;
    }
    return std::unique_ptr<SoundPlayer>(new SoundPlayer(std::move(*stream), std::move(render)));
}

std::optional<std::filesystem::path> SoundPlayer::resolveIntroSound()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<std::filesystem::path> candidates;
    // For an executable at prefix/bin/name, taking the parent twice gives prefix, under which the
    // share folder is looked up.
    if (!error)
        candidates.push_back(executable.parent_path().parent_path() / "share" / "tandrel" / kIntroSoundName);
    candidates.push_back(std::filesystem::current_path(error) / "Assets" / "SoundSignatures" / kIntroSoundName);
    for (const auto& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

SoundPlayer::SoundPlayer(std::shared_ptr<AudioOutputStream> stream, std::shared_ptr<Render> render)
    : stream_(std::move(stream))
    , render_(std::move(render))
    , self_(std::make_shared<SoundPlayer*>(this))
{
}

SoundPlayer::~SoundPlayer()
{
    // The stream is stopped before the members go, and once self_ is gone a pending end check
    // finds its weak pointer expired.
    stream_->stop();
}

void SoundPlayer::play(std::function<void()> finished)
{
    finished_ = std::move(finished);
    // When the stream does not start, playing_ stays false, no end check is scheduled and the
    // callback is not called.
    if (auto started = stream_->start(); !started.ok()) {
        logLine("Son d'introduction non lancé (" + started.error().message + ")");
        return;
    }
    playing_ = true;
    scheduleEndCheck();
}

bool SoundPlayer::isPlaying() const
{
    return playing_;
}

void SoundPlayer::fadeOut(double seconds)
{
    // At least one frame, because 0 in the atomic means that no fade was asked for. Half a second
    // at 48000 Hz makes 24000 frames.
    const double frames = std::max(1.0, std::round(seconds * render_->sound.sampleRate));
    render_->fadeRequestFrames.store(std::uint64_t(frames), std::memory_order_release);
}

void SoundPlayer::stop()
{
    // A pending end check sees this and returns, so an explicit stop does not run the finished
    // callback.
    playing_ = false;
    stream_->stop();
}

// The render thread never posts (it must not allocate): the main queue looks again when the
// rest of the sound should have played.
void SoundPlayer::scheduleEndCheck()
{
    const std::uint64_t total = render_->sound.frameCount();
    const std::uint64_t played = std::min(render_->position.load(std::memory_order_acquire), total);
    const auto remaining = std::chrono::duration<double>(double(total - played) / render_->sound.sampleRate);
    // The floor of 10 ms keeps the check from being reposted without a pause when the position
    // lags slightly behind the clock. With 48000 of 96000 frames played at 48000 Hz, the next look
    // comes after 1 s.
    const auto delay = std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(10),
        std::chrono::duration_cast<std::chrono::nanoseconds>(remaining));
    mainQueue().asyncAfter(delay, [weak = std::weak_ptr<SoundPlayer*>(self_)] {
        const auto self = weak.lock();
        if (!self || !(*self)->playing_)
            return;
        SoundPlayer& player = **self;
        // A stream stopped by a change in the output chain never reaches the end: it ends there.
        if (player.stream_->isRunning()
            && player.render_->position.load(std::memory_order_acquire) < player.render_->sound.frameCount()) {
            player.scheduleEndCheck();
            return;
        }
        player.stop();
        // The callback is moved into a local first and the player is not touched after the call,
        // so the callback may destroy the player or start it again.
        if (auto finished = std::move(player.finished_))
            finished();
    });
}

} // namespace tandrel
