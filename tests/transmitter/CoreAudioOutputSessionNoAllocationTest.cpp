#include "transmitter/CoreAudioOutputSession.h"

#include "core/DiagnosticLogger.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "tests/capture/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace tandrel {
namespace {

using testing::AllocationScope;

class QuietSink : public LogSink {
public:
    void writeConsoleLine(std::string_view) override { }
    void writeSystemLog(LogCategory, std::string_view, bool) override { }
};

// The render routine runs on the device's real-time thread and sendPCM on the sending thread:
// neither may touch the heap in any state of the ring, or a cycle could miss its deadline.
// Both are called by hand here so that only the session's own work is counted.
class SessionNoAllocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DiagnosticLogger::shared().setSink(std::make_shared<QuietSink>());
        auto config = simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB);
        config.sampleRate = 44100;
        hw->addDevice(config);
        session = CoreAudioOutputSession::create(
            hw, "LEFT", CoreAudioOutputDeviceMonitor::currentOutputSpeakers(*hw).at(0));
        ASSERT_TRUE(session->connectAndStart(-6, false).ok());
    }
    void TearDown() override
    {
        session.reset();
        DiagnosticLogger::shared().setSink(nullptr);
    }

    // Frames of a slow ramp, interleaved left, right.
    static std::vector<std::int16_t> frames(int count)
    {
        std::vector<std::int16_t> pcm;
        for (int i = 0; i < count; ++i) {
            pcm.push_back(std::int16_t(i % 20000));
            pcm.push_back(std::int16_t(-(i % 20000)));
        }
        return pcm;
    }
    std::size_t countedSend(const std::vector<std::int16_t>& pcm)
    {
        AllocationScope scope;
        session->sendPCM(pcm);
        return scope.count();
    }
    // One 512-frame cycle into two planar buffers, or one interleaved buffer.
    std::size_t countedRender(bool planar)
    {
        AllocationScope scope;
        if (planar) {
            AudioBuffer buffers[] = { { 1, 512 * 4, left.data() }, { 1, 512 * 4, right.data() } };
            session->renderAudio(512, buffers);
        } else {
            AudioBuffer buffers[] = { { 2, 512 * 8, interleaved.data() } };
            session->renderAudio(512, buffers);
        }
        return scope.count();
    }

    std::shared_ptr<SimulatedAudioHardware> hw = SimulatedAudioHardware::create();
    std::shared_ptr<CoreAudioOutputSession> session;
    std::vector<float> left = std::vector<float>(512);
    std::vector<float> right = std::vector<float>(512);
    std::vector<float> interleaved = std::vector<float>(1024);
};

TEST_F(SessionNoAllocationTest, RenderAndSendNeverAllocate)
{
    const auto quantum = frames(352);
    const auto flood = frames(90000); // more than the ring holds: drops the oldest, then trims
    const std::vector<std::int16_t> nothing; // trims too
    enum class Heard { silence, sound, either };
    struct Step {
        const char* name;
        std::function<void()> prepare; // outside the counted calls
        const std::vector<std::int16_t>* sent; // counted sendPCM before each render; none: no send
        bool planar;
        Heard heard;
    };
    const Step steps[] = {
        { "priming", [] {}, nullptr, true, Heard::silence },
        { "filling up to the cushion", [] {}, &quantum, true, Heard::sound },
        { "playing", [&] { session->sendPCM(frames(1408)); }, &quantum, false, Heard::sound },
        { "reading faster above the cushion", [&] { session->sendPCM(frames(2000)); }, &quantum, true, Heard::sound },
        { "gain gliding to a new volume", [&] { session->setVolumeDB(-20); }, &quantum, false, Heard::sound },
        { "running dry mid-cycle", [] {}, nullptr, true, Heard::either },
        { "full ring and trim", [] {}, &flood, false, Heard::sound },
        { "empty pushes", [] {}, &nothing, true, Heard::either },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.prepare();
        bool sound = false;
        for (int cycle = 0; cycle < 8; ++cycle) {
            if (step.sent) {
                ASSERT_EQ(countedSend(*step.sent), 0u) << "sendPCM, cycle " << cycle;
            }
            ASSERT_EQ(countedRender(step.planar), 0u) << "render, cycle " << cycle;
            const auto& out = step.planar ? left : interleaved;
            sound = sound || std::any_of(out.begin(), out.end(), [](float s) { return s != 0.0f; });
        }
        // Each state of the ring was really reached: silence while priming, sound once playing.
        if (step.heard != Heard::either) {
            EXPECT_EQ(sound, step.heard == Heard::sound);
        }
    }
}

// The counting operator new is the one in effect in this program: otherwise the test above
// could not fail.
TEST(AllocationCounterOnThisThreadTest, CountsAnAllocation)
{
    AllocationScope scope;
    void* memory = ::operator new(16); // a direct call, which the compiler may not elide
    ::operator delete(memory);
    EXPECT_EQ(scope.count(), 1u);
}

} // namespace
} // namespace tandrel
