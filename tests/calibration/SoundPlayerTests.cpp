/*
 * Tests the WAV reader and writer on files built byte by byte, then the intro sound player on
 * simulated hardware. Two clocks drive the player tests and move separately: runCycles renders
 * audio in cycles of 512 frames, while the main loop advances timers and delivers callbacks. A
 * test therefore has to move both before it can expect an end or a stop to be seen. The fixture
 * writes a sound of constant level, so any change in the recorded output comes from the player.
 */
#include "calibration/AcousticRoomIntroController.h"
#include "calibration/PcmWav.h"
#include "calibration/SoundPlayer.h"

#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/calibration/support/FakeIntroPresentation.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/LogLines.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Builds the string from a byte range, so zero bytes inside the file are kept.
std::string asText(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A RIFF/WAVE file with one format chunk and one data chunk, as given.
std::vector<std::uint8_t> wavFile(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                  const std::vector<std::uint8_t>& data, std::uint32_t declaredDataSize)
{
    std::vector<std::uint8_t> out;
    // Writes the low byte first, as RIFF requires: put(16, 4) gives 10 00 00 00 in hex.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            out.push_back(std::uint8_t(value >> (8 * i)));
    };
    const auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(t[i]));
    };
    tag("RIFF");
    put(std::uint32_t(36 + data.size()), 4);
    tag("WAVE");
    tag("LIST"); // a chunk the reader steps over
    // The size says 3 but four bytes follow, since RIFF pads chunks to an even length. A reader
    // that steps only 3 would land on the pad byte and miss the format tag.
    put(3, 4);
    out.insert(out.end(), {'a', 'b', 'c', 0}); // odd size, padded
    tag("fmt ");
    put(16, 4);
    put(format, 2);
    put(channels, 2);
    put(rate, 4);
    // Bytes per second, then bytes per frame: 48000 Hz, 2 channels and 16 bits give 192000 and 4.
    put(rate * channels * bits / 8, 4);
    put(std::uint32_t(channels * bits / 8), 2);
    put(bits, 2);
    tag("data");
    // The declared size is separate from the real one, so a row can claim 4000 bytes and supply 4.
    put(declaredDataSize, 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(PcmWav, DecodesTheIntegerAndFloatFormatsAndRefusesTheRest)
{
    // The float's bit pattern, taken apart low byte first in its row below.
    const std::uint32_t floatHalf = std::bit_cast<std::uint32_t>(-0.5f);
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<float> samples; // empty: an error
    };
    const std::vector<std::uint8_t> pcm16 {0x00, 0x40, 0x00, 0xC0}; // 0.5, -0.5
    // Integers are scaled by their negative full scale: 0x4000 is 16384 / 32768 = 0.5, and in 24
    // bits 0x400000 is 0.5 and 0x800000 is -1.0.
    const std::vector<Row> rows {
        {"16-bit stereo", wavFile(1, 2, 48000, 16, pcm16, 4), {0.5f, -0.5f}},
        {"24-bit mono", wavFile(1, 1, 44100, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x80}, 6), {0.5f, -1.0f}},
        {"float", wavFile(3, 1, 44100, 32, {std::uint8_t(floatHalf), std::uint8_t(floatHalf >> 8),
                                            std::uint8_t(floatHalf >> 16), std::uint8_t(floatHalf >> 24)}, 4),
         {-0.5f}},
        {"ADPCM", wavFile(2, 1, 44100, 4, {0x12, 0x34}, 2), {}},
        {"8-bit", wavFile(1, 1, 44100, 8, {0x80, 0x80}, 2), {}},
        {"data past the end", wavFile(1, 2, 48000, 16, pcm16, 4000), {}},
        {"no frames", wavFile(1, 2, 48000, 16, {}, 0), {}},
        {"no channels", wavFile(1, 0, 48000, 16, pcm16, 4), {}},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, {}},
        {"empty", {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decoded = PcmWav::decode(row.bytes);
        // The row's samples decide which outcome is due; stopping here on a mismatch keeps the
        // branches below from being judged against the wrong one.
        ASSERT_EQ(decoded.ok(), !row.samples.empty());
        if (decoded.ok()) {
            EXPECT_EQ(decoded->samples, row.samples);
        } else {
            EXPECT_FALSE(decoded.error().message.empty());
        }
    }
    // Every encoded file reads back within one step of 16 bits.
    const std::vector<float> samples {0.0f, 0.25f, -1.0f, 1.0f, 0.7f, -0.3f};
    const auto back = PcmWav::decode(PcmWav::encode16(22050, 2, samples));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->sampleRate, 22050);
    EXPECT_EQ(back->channels, 2u);
    ASSERT_EQ(back->samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(back->samples[i], samples[i], 1.0 / 32767);
}

// The player on the simulated audio hardware with a manual clock: a test runs the output's
// cycles itself, so every frame that was played can be read back.
class SoundPlayerTest : public ::testing::Test {
protected:
    SoundPlayerTest()
    {
        device_ = hardware_->addDevice(simulated_device::output("out", "Out", audio_transport::kUSB));
        // One second of a steady 0.5 on both channels at the device's rate.
        const std::vector<float> steady(48000 * 2, 0.5f);
        testing::writeFile(soundPath(), asText(PcmWav::encode16(48000, 2, steady)));
    }

    std::filesystem::path soundPath() const { return directory_.path() / "sound.wav"; }
    // Frames of the left channel the output played since the recording began.
    std::vector<float> leftChannel()
    {
        // The audio is interleaved stereo, hence the step of 2 below.
        const auto recording = hardware_->takeRecording(device_).streamAudio;
        std::vector<float> left;
        for (std::size_t i = 0; i < recording.size(); i += 2)
            left.push_back(recording[i]);
        return left;
    }

    // Members are built in this order and destroyed in reverse, so the loop outlives the hardware,
    // and the sink reset is destroyed after log_ is released.
    ManualMainLoop loop_;
    testing::LogSinkReset sinkReset_;
    std::shared_ptr<testing::LogLines> log_ = testing::LogLines::install();
    testing::TemporaryDirectory directory_;
    std::shared_ptr<SimulatedAudioHardware> hardware_ = SimulatedAudioHardware::create();
    AudioObjectID device_ = 0;
};

// The Part's close: the sound fades to silence over 0.15 s, sample by sample, then stops.
TEST_F(SoundPlayerTest, ClosingThePopoverRampsTheSoundToSilenceOver150ms)
{
    AcousticRoomIntroController controller;
    testing::FakePresentation presentation;
    controller.setPresentation(&presentation);
    controller.setSoundFactory([this]() -> std::unique_ptr<IntroSoundPlayer> {
        return SoundPlayer::open(hardware_, soundPath());
    });
    // Recording starts before the first cycle, so index 0 of the result is the first frame
    // rendered.
    hardware_->startRecording(device_);
    controller.startIntro();
    loop_.runPending();
    hardware_->runCycles(device_, 10); // 5120 frames at full level
    // The close comes between two cycles, so the fade begins exactly at frame 10 * 512 = 5120.
    controller.handlePopoverClosed();
    // 20 cycles are 10240 frames: the 7200 of the fade and 3040 of silence after it.
    hardware_->runCycles(device_, 20);
    const auto left = leftChannel();
    ASSERT_EQ(left.size(), 30u * 512);

    const std::size_t fadeStart = 10 * 512;
    const std::size_t fadeFrames = 7200; // 0.15 s at 48 kHz
    for (std::size_t i = 0; i < fadeStart; ++i)
        ASSERT_FLOAT_EQ(left[i], 0.5f) << i;
    // The ramp is linear from 0.5: frame 0 is still at full level and frame 3600 is at 0.25. The
    // tight tolerance rules out a gain that changes once per cycle, which would step by about
    // 0.036.
    for (std::size_t i = 0; i < fadeFrames; ++i)
        ASSERT_NEAR(left[fadeStart + i], 0.5 * (1 - double(i) / fadeFrames), 1e-6) << i;
    for (std::size_t i = fadeStart + fadeFrames; i < left.size(); ++i)
        ASSERT_EQ(left[i], 0.0f) << i;

    // The faded player is stopped 0.03 s after its fade and nothing is left running.
    loop_.advance(200ms);
    // The stop is due 0.15 + 0.03 = 0.18 s after the close, within the 200 ms just passed.
    EXPECT_EQ(hardware_->liveOutputStreamCount(), 0u);
}

TEST_F(SoundPlayerTest, TheNaturalEndIsReportedOnTheMainQueueAndStopsTheStream)
{
    auto player = SoundPlayer::open(hardware_, soundPath());
    ASSERT_TRUE(player);
    int finished = 0;
    player->play([&] { ++finished; });
    EXPECT_TRUE(player->isPlaying());
    // The loop then advances by the sound's whole length with frames still unplayed, so the end
    // must follow what was rendered and not the time elapsed.
    hardware_->runCycles(device_, 50); // 25 600 of 48 000 frames
    loop_.advance(1s);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(player->isPlaying());
    // The total is now 51200 frames, past the 48000 of the sound; the callback is looked for once
    // the loop has run.
    hardware_->runCycles(device_, 50);
    loop_.advance(1s);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(SoundPlayerTest, AnOutputThatGoesAwayEndsTheSound)
{
    auto player = SoundPlayer::open(hardware_, soundPath());
    ASSERT_TRUE(player);
    int finished = 0;
    player->play([&] { ++finished; });
    hardware_->runCycles(device_, 10);
    // The device goes after 5120 frames, so the sound can never play out, yet the callback must
    // still come exactly once.
    hardware_->removeDevice(device_);
    loop_.advance(2s);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(SoundPlayerTest, AnUnreadableSoundOrNoOutputGivesNoPlayerAndOneLogLine)
{
    const std::vector<float> frame {0.5f, 0.5f};
    // A RIFF header, a PCM format chunk and a data chunk header take at least 44 bytes, so 30
    // bytes end before any sound.
    testing::writeFile(directory_.path() / "truncated.wav", asText(PcmWav::encode16(48000, 2, frame)).substr(0, 30));
    testing::writeFile(directory_.path() / "empty.wav", "");
    for (const char* name : {"missing.wav", "truncated.wav", "empty.wav"}) {
        SCOPED_TRACE(name);
        // The log collects across the loop, so each file is measured against the count just before
        // it.
        const auto before = log_->count("Son d'introduction illisible");
        EXPECT_EQ(SoundPlayer::open(hardware_, directory_.path() / name), nullptr);
        EXPECT_EQ(log_->count("Son d'introduction illisible"), before + 1);
    }
    // The output is removed only now: the failures above happened with an output present, and the
    // one below has a readable file, so each has a single cause.
    hardware_->removeDevice(device_);
    EXPECT_EQ(SoundPlayer::open(hardware_, soundPath()), nullptr);
    EXPECT_EQ(log_->count("Pas de sortie audio pour le son d'introduction"), 1u);
}

} // namespace
} // namespace tandrel
