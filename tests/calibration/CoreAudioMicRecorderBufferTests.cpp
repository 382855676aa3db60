/*
 * Checks how the recorder turns raw IO buffers into mono samples, with buffer lists that no
 * well-behaved device would deliver as well as ordinary integer ones. startRecording starts a
 * recorder on HandFedHardware, which keeps the IO block the recorder registers. feed() then calls
 * that block directly on the test's thread, and stop() returns what was appended. Buffer sizes are
 * in bytes throughout, so the expected frame counts follow from the size, the channel count and
 * the sample width.
 */
#include "calibration/CoreAudioMicRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tandrel {
namespace {

// Hardware with one input device whose IO block the test calls itself, with any buffers.
class HandFedHardware final : public AudioHardware {
public:
    explicit HandFedHardware(StreamFormat format)
        : format_(format)
    {
    }

    // Runs one IO cycle synchronously, so a test can call stop() right after it without waiting.
    // Once destroyIOProc has cleared the block, feeding does nothing.
    void feed(std::vector<AudioBuffer> buffers)
    {
        if (block_)
            block_(ConstAudioBufferList(buffers), AudioTimeStamp {});
    }

    Result<PropertyValue> getProperty(AudioObjectID, const PropertyAddress& address, std::optional<std::uint32_t>) override
    {
        // The input stream format is the one property this device answers for; a recorder that
        // asked for another would get the unknown-property error.
        if (address.selector == audio_property::kStreamFormat && address.scope == AudioScope::input)
            return PropertyValue { format_ };
        return audioStatusError(kAudioStatusUnknownProperty, "unknown property");
    }
    Result<IOProcID> createIOProc(AudioObjectID, std::shared_ptr<DispatchQueue>, IOProcBlock block) override
    {
        // There is a single slot: a second registration would replace the first block. The queue
        // is ignored, which is what keeps feed() on the caller's thread.
        block_ = std::move(block);
        return IOProcID { 1 };
    }
    AudioStatus destroyIOProc(AudioObjectID, IOProcID) override
    {
        block_ = nullptr;
        return kAudioStatusOK;
    }
    AudioStatus startDevice(AudioObjectID, IOProcID) override { return kAudioStatusOK; }
    AudioStatus stopDevice(AudioObjectID, IOProcID) override { return kAudioStatusOK; }

    bool hasProperty(AudioObjectID, const PropertyAddress&) override { return false; }
    Result<bool> isPropertySettable(AudioObjectID, const PropertyAddress&) override { return unsupported(); }
    AudioStatus setProperty(AudioObjectID, const PropertyAddress&, const PropertyValue&) override
    {
        return kAudioStatusIllegalOperation;
    }
    Result<PropertyListenerToken> addPropertyListener(
        AudioObjectID, const PropertyAddress&, std::shared_ptr<DispatchQueue>, PropertyListener) override
    {
        return unsupported();
    }
    AudioStatus removePropertyListener(const PropertyListenerToken&) override { return kAudioStatusIllegalOperation; }
    Result<AudioObjectID> createProcessTap(const ProcessTapDescription&) override { return unsupported(); }
    AudioStatus destroyProcessTap(AudioObjectID) override { return kAudioStatusIllegalOperation; }
    Result<AudioObjectID> createAggregateDevice(const AggregateDeviceDescription&) override { return unsupported(); }
    AudioStatus destroyAggregateDevice(AudioObjectID) override { return kAudioStatusIllegalOperation; }
    Result<std::shared_ptr<AudioOutputStream>> createOutputStream() override { return unsupported(); }

private:
    static Error unsupported() { return audioStatusError(kAudioStatusIllegalOperation, "not here"); }

    StreamFormat format_;
    IOProcBlock block_;
};

struct Fed {
    std::shared_ptr<HandFedHardware> hardware;
    std::shared_ptr<CoreAudioMicRecorder> recorder;
};

Fed startRecording(StreamFormat format)
{
    auto hardware = std::make_shared<HandFedHardware>(format);
    auto recorder = CoreAudioMicRecorder::create(
        hardware, PhysicalMicrophoneDevice { 7, "Mic", "Mic", format.sampleRate, audio_transport::kUSB, false, 0 });
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(recorder->start().ok());
    return { hardware, recorder };
}

TEST(CoreAudioMicRecorderBuffers, MalformedBuffersAreDroppedOrCutToWholeFrames)
{
    auto [hardware, recorder] = startRecording(StreamFormat::interleavedFloat(48000, 2));
    // A stereo float frame takes 8 bytes, so the 4-byte buffer below holds no whole frame, and the
    // 18-byte one holds two with 2 bytes left over.
    std::vector<float> stereo { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f };
    hardware->feed({}); // no buffers
    hardware->feed({ AudioBuffer { 2, 40, nullptr } }); // no data
    hardware->feed({ AudioBuffer { 2, 0, stereo.data() } }); // no bytes
    hardware->feed({ AudioBuffer { 2, 4, stereo.data() } }); // less than a frame
    hardware->feed({ AudioBuffer { 2, 18, stereo.data() } }); // two frames and a half: two frames
    // A buffer without channels counts as one channel.
    hardware->feed({ AudioBuffer { 0, 8, stereo.data() } });
    using ::testing::FloatEq;
    // Each stereo frame becomes the mean of its channels: (0.2 + 0.4) / 2 = 0.3 and (0.6 + 0.8) /
    // 2 = 0.7. The last two values come from the buffer without channels, whose 8 bytes are read
    // as two mono samples and pass unchanged.
    EXPECT_THAT(recorder->stop().samples, ::testing::ElementsAre(FloatEq(0.3f), FloatEq(0.7f), FloatEq(0.2f), FloatEq(0.4f)));
}

TEST(CoreAudioMicRecorderBuffers, PlanarBuffersOfUnequalLengthsOrWithoutData)
{
    // In this planar format each channel has its own buffer, so the mix divides by three buffers
    // rather than by channels within one.
    auto [hardware, recorder] = startRecording(*StreamFormat::standardFloat(48000, 3));
    std::vector<float> a { 0.3f, 0.3f, 0.3f };
    std::vector<float> b { 0.6f };
    // The first buffer gives the frame count; a shorter one adds where it reaches; one without
    // data adds nothing, but still counts in the share.
    hardware->feed({ AudioBuffer { 1, 12, a.data() }, AudioBuffer { 1, 4, b.data() }, AudioBuffer { 1, 12, nullptr } });
    const auto samples = recorder->stop().samples;
    // Fatal, since the indexing below would run past the end of a shorter recording.
    ASSERT_EQ(samples.size(), 3u);
    // Frame 0 is (0.3 + 0.6 + 0) / 3 = 0.3. Frames 1 and 2 lie beyond the second buffer's single
    // sample, which leaves (0.3 + 0 + 0) / 3 = 0.1.
    EXPECT_FLOAT_EQ(samples[0], 0.3f);
    EXPECT_FLOAT_EQ(samples[1], 0.1f);
    EXPECT_FLOAT_EQ(samples[2], 0.1f);
}

TEST(CoreAudioMicRecorderBuffers, IntegerScaling)
{
    {
        // 16-bit samples are divided by 32768, so the most negative value maps to exactly -1 while
        // the largest positive one stays just below 1.
        auto [hardware, recorder] = startRecording(StreamFormat::interleavedSignedInteger(48000, 1, 16));
        std::vector<std::int16_t> data { -32768, 16384, 32767 };
        hardware->feed({ AudioBuffer { 1, 6, data.data() } });
        const auto samples = recorder->stop().samples;
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_FLOAT_EQ(samples[0], -1.0f);
        EXPECT_FLOAT_EQ(samples[1], 0.5f);
        EXPECT_FLOAT_EQ(samples[2], 32767.0f / 32768.0f);
    }
    {
        auto [hardware, recorder] = startRecording(StreamFormat::interleavedSignedInteger(48000, 2, 32));
        // The divisor for 32 bits is 2^31: the minimum gives -1 and 2^30 gives 0.5. Both belong to
        // one stereo frame of 8 bytes, so a single sample of -0.25 comes out.
        std::vector<std::int32_t> data { std::numeric_limits<std::int32_t>::min(), 1 << 30 };
        hardware->feed({ AudioBuffer { 2, 8, data.data() } });
        const auto samples = recorder->stop().samples;
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_FLOAT_EQ(samples[0], (-1.0f + 0.5f) / 2);
    }
}

} // namespace
} // namespace tandrel
