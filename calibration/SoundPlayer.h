#pragma once

#include "calibration/IntroPresentation.h"
#include "calibration/PcmWav.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tandrel {

class AudioHardware;
class AudioOutputStream;

// Plays one sound once on the default output through an output stream of the audio layer. The
// volume ramps linearly to silence over a fade's length from the first frame rendered after the
// request, sample by sample. The natural end is noticed on the main queue.
//
// Threads: open, play, isPlaying, fadeOut and stop on the main thread; the stream's render
// thread reads the sound and the fade through atomics shared with them (`Render`).
class SoundPlayer final : public IntroSoundPlayer {
public:
    // Null, with one log line, when the sound cannot be read or there is no output.
    static std::unique_ptr<SoundPlayer> open(std::shared_ptr<AudioHardware> hardware, const std::filesystem::path& path);
    // The intro's sound: the install's data folder (share/tandrel beside the executable's
    // folder), then "Assets/SoundSignatures/..." under the working directory; none when neither
    // holds it.
    static std::optional<std::filesystem::path> resolveIntroSound();

    ~SoundPlayer() override;

    void play(std::function<void()> finished) override;
    bool isPlaying() const override;
    void fadeOut(double seconds) override;
    void stop() override;

    struct Render;

private:
    SoundPlayer(std::shared_ptr<AudioOutputStream> stream, std::shared_ptr<Render> render);
    void scheduleEndCheck();

    std::shared_ptr<AudioOutputStream> stream_;
    std::shared_ptr<Render> render_;
    std::function<void()> finished_;
    bool playing_ = false;
    std::shared_ptr<SoundPlayer*> self_; // the end check holds this weakly
};

} // namespace tandrel
