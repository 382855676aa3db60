/*
 * Follows the child's quiet tone from the choice of a format, through the rendering of samples, to
 * playing on simulated hardware, and then tests the parent's handle on a launched child.
 * runVerifyChildToneProcess is judged by its status: 0 after playing, 3 when the stream fails to
 * start, 2 when the default output has 65 channels. The last test uses real processes, with shell
 * scripts as the child, and reads /proc to know when to signal.
 */
#include "selftest/VerifyChildTone.h"

#include "platform/audio/AudioHardwareSupport.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "selftest/ToneChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>

namespace tandrel {
namespace {

TEST(ChildToneFormat, TakesTheOutputsRateAndAtLeastTwoChannels)
{
    struct Case {
        double rate;
        std::uint32_t channels;
        double expectedRate;
        std::uint32_t expectedChannels;
    };
    // Rates of 0 and -1 fall back to 48000, and channel counts of 0 and 1 rise to 2; the other
    // values pass through, as 6 channels do.
    for (auto c : std::vector<Case> {{0, 2, 48000, 2}, {-1, 2, 48000, 2}, {44100, 1, 44100, 2}, {96000, 0, 96000, 2},
             {48000, 6, 48000, 6}}) {
        auto format = childToneFormat(c.rate, c.channels);
        ASSERT_TRUE(format) << c.rate << " " << c.channels;
        EXPECT_EQ(format->sampleRate, c.expectedRate);
        EXPECT_EQ(format->channelsPerFrame, c.expectedChannels);
        EXPECT_TRUE(format->isFloat());
        EXPECT_FALSE(format->isInterleaved());
    }
    EXPECT_FALSE(childToneFormat(48000, 65)) << "no standard format has 65 channels";
}

TEST(ChildToneRenderer, WritesOneQuietSineToEveryChannelAndKeepsItsPhaseBounded)
{
    ChildToneRenderer renderer(48000, false);
    // Filled with 9.0, far outside the tone's range, so samples the renderer did not write stand
    // out.
    std::vector<std::vector<float>> channels(6, std::vector<float>(4800, 9.0f));
    std::vector<AudioBuffer> buffers;
    for (auto& channel : channels)
        buffers.push_back({1, static_cast<std::uint32_t>(channel.size() * sizeof(float)), channel.data()});
    buffers.push_back({1, 0, nullptr}); // a buffer without memory is left alone
    ASSERT_EQ(renderer.render(0, buffers), kAudioStatusOK);
    EXPECT_EQ(channels[0][0], 9.0f) << "0 frames writes nothing";

    float peak = 0;
    // Each block of 4800 frames holds exactly 100 cycles, so the phase is checked right where it
    // wraps, near 0 or near a full turn.
    for (int block = 0; block < 100; ++block) { // 10 s of tone
        ASSERT_EQ(renderer.render(4800, buffers), kAudioStatusOK);
        ASSERT_LT(renderer.phase(), 2 * std::numbers::pi);
        ASSERT_GE(renderer.phase(), 0.0);
        for (std::size_t c = 1; c < channels.size(); ++c)
            ASSERT_EQ(channels[c], channels[0]);
        for (float s : channels[0])
            peak = std::max(peak, std::fabs(s));
    }
    EXPECT_NEAR(peak, 0.0001f, 0.000001f);
    // 1000 Hz at 48 kHz: 48 frames a cycle.
    EXPECT_NEAR(channels[0][12], 0.0001f * std::sin(2 * std::numbers::pi * 1000.0 * (4800.0 * 99 + 12) / 48000.0), 1e-8);

    ChildToneRenderer silent(48000, true);
    // The buffers still hold the tone's last block, so a maximum of 0 shows that silent mode
    // writes over them.
    ASSERT_EQ(silent.render(4800, buffers), kAudioStatusOK);
    EXPECT_EQ(*std::max_element(channels[0].begin(), channels[0].end()), 0.0f);
}

// Reads what the code under test writes to standard error.
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        ::pipe(pipe_);
        saved_ = ::dup(2);
        ::dup2(pipe_[1], 2);
    }
    ~StandardErrorCapture() { restore(); }
    std::string take()
    {
        // Restoring comes first: descriptor 2 and pipe_[1] both hold the write end, and read()
        // reports the end only once both are gone. The captured text must fit in the pipe's buffer
        // until then.
        restore();
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    void restore()
    {
        // Already restored: the destructor still runs after take(), and must not close the
        // descriptors a second time.
        if (saved_ < 0)
            return;
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(pipe_[1]);
        saved_ = -1;
    }
    int pipe_[2] {-1, -1};
    int saved_ = -1;
};

TEST(VerifyChildTone, PlaysOnTheDefaultOutputAndEndsWithItsStatus)
{
    auto hardware = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    auto mono = simulated_device::output("MonoDAC", "Mono DAC", audio_transport::kUSB);
    mono.output = StreamConfiguration {{1}};
    mono.sampleRate = 44100;
    auto device = hardware->addDevice(mono);
    hardware->startRecording(device);
    EXPECT_EQ(runVerifyChildToneProcess(hardware, std::chrono::milliseconds(200)), 0);
    auto played = hardware->takeRecording(device);
    float peak = 0;
    for (float s : played.streamAudio)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.0001f, 0.00002f);

    hardware->failNext(SimulatedOperation::startOutputStream, kAudioStatusUnknownError);
    StandardErrorCapture errors;
    EXPECT_EQ(runVerifyChildToneProcess(hardware, std::chrono::milliseconds(10)), 3);
    auto line = errors.take();
    EXPECT_EQ(line.rfind("VERIFY_CHILD_TONE_ERR: ", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    // childToneFormat finds no format for 65 channels, so making this device the default output
    // gives status 2 and not the 3 of a failed start.
    auto wide = simulated_device::output("Wide", "Wide Array", audio_transport::kUSB);
    wide.output = StreamConfiguration {{65}};
    ASSERT_EQ(hardware->setProperty(kAudioSystemObject, globalAddress(audio_property::kDefaultOutputDevice),
                  PropertyValue(std::uint32_t(hardware->addDevice(wide)))),
        kAudioStatusOK);
    EXPECT_EQ(runVerifyChildToneProcess(hardware, std::chrono::milliseconds(10)), 2);
}

// However a family ends, its child goes: SIGTERM first, and SIGKILL for a child that ignores it
// once the grace has passed, so that no way out waits for it without end.
TEST(ToneChildProcess, EndsOnSigtermOrIsKilledAfterTheGrace)
{
    char folder[] = "/tmp/tandrel-tone-child-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const struct {
        const char* name;
        const char* script; // an ignored SIGTERM stays ignored across exec
        int endingSignal;
    } cases[] = {
        {"obeys", "#!/bin/sh\nexec sleep 600\n", SIGTERM},
        {"ignores SIGTERM", "#!/bin/sh\ntrap '' TERM\nexec sleep 600\n", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = std::string(folder) + "/child";
        // The temporary stream is closed at the end of this statement, so the script is fully
        // written before it is launched.
        std::ofstream(script, std::ios::trunc) << c.script;
        ::chmod(script.c_str(), 0700);
        auto child = ToneChildProcess::launch(script);
        ASSERT_TRUE(child.ok());
        // exec keeps the process id, so this one file shows the change from the script to `sleep`.
        const auto comm = "/proc/" + std::to_string((*child)->pid()) + "/comm";
        // Signalled only once the script has set its signals up and become `sleep`.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string name;
        while (name != "sleep" && std::chrono::steady_clock::now() < deadline) {
            std::ifstream(comm) >> name;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(name, "sleep");
        // Gives the raw wait status. The obedient child dies of SIGTERM within the 300 ms; the
        // other outlives them and is killed.
        auto status = (*child)->terminate(std::chrono::milliseconds(300));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.endingSignal);
        EXPECT_FALSE((*child)->terminate().has_value()) << "once";
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace tandrel
