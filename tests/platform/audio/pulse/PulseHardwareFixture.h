#pragma once

#include "platform/audio/PulseAudioHardware.h"
#include "platform/dispatch/SerialQueue.h"
#include "tests/platform/audio/AudioTestSupport.h"
#include "tests/platform/audio/pulse/PulseTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tandrel::testing {

// Levels are checked on a window that shows them: on a loaded machine the server delivers late
// now and then (a tone player starves and its sink plays silence), and a gap
// in a window can only lower a level. A wrong level shows in no window. Tries go on for a while,
// and a capture's windows are short (two blocks of the level measure), so that one without a gap
// comes soon.
using Heard = std::function<bool(std::span<const float>)>;
constexpr std::chrono::milliseconds kHearingWindow { 100 };
constexpr std::chrono::milliseconds kHearingLimit { 10000 };
// The sine at `frequencyHz` in one channel at `amplitude`, within `tolerance`.
Heard toneAt(int channel, double frequencyHz, double amplitude, double tolerance = 0.02);
// Records `source` in windows of `window` until one satisfies `heard` (kHearingLimit at most); the
// last window.
std::vector<float> recordSourceUntil(
    const std::string& source, const Heard& heard, std::chrono::milliseconds window = std::chrono::milliseconds(300));

// A test on the private daemon: a fresh backend per test, a queue for listeners, and captures
// (tap, aggregate, IO proc) whose audio the test collects.
class PulseHardwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TANDREL_SKIP_WITHOUT_PULSE();
        auto created = PulseAudioHardware::create();
        ASSERT_TRUE(created.ok()) << created.error().message;
        hw = created.value();
    }

    void TearDown() override
    {
        for (auto& capture : captures)
            destroy(*capture);
        captures.clear();
        hw.reset();
        queue->sync([] {});
    }

    // The waits below are for events, and their default limits only tell a server that never acts
    // from a slow one: on PipeWire the session manager carries moves out late on a busy machine.
    // A wait for something not to happen passes a short limit of its own.
    static constexpr std::chrono::milliseconds kLiveness = std::chrono::seconds(20);
    // The object of a device by its UID, once the backend lists it (kAudioObjectUnknown if never).
    AudioObjectID deviceWithUID(const std::string& uid, std::chrono::milliseconds limit = kLiveness);
    // The process object of a PID, once the backend lists it.
    AudioObjectID processOf(pid_t pid, std::chrono::milliseconds limit = kLiveness);
    // Waits until `condition` holds, re-reading the server between tries.
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kLiveness);

    struct Capture {
        AudioObjectID tap = kAudioObjectUnknown;
        AudioObjectID aggregate = kAudioObjectUnknown;
        IOProcID proc = kInvalidIOProcID;
        std::shared_ptr<SerialQueue> ioQueue = SerialQueue::create("test.pulse.io");
        Watched<std::vector<float>> samples; // interleaved stereo at the aggregate's rate
    };
    // Builds and starts a capture of a tap, its IO proc on `ioQueue` (none: a thread of its own);
    // failures are reported and give null.
    Capture* startCapture(ProcessTapDescription description, const std::string& uuid,
        std::shared_ptr<SerialQueue> ioQueue = nullptr);
    void destroy(Capture& capture);
    // Frames the capture delivers from now on, after `settle` of its output is thrown away.
    std::vector<float> collect(Capture& capture, std::chrono::milliseconds duration,
        std::chrono::milliseconds settle = std::chrono::milliseconds(200));
    // Collects windows of `duration` until one satisfies `heard` or `limit` has passed; whether
    // one did, and the last window.
    bool collectUntil(Capture& capture, const std::function<bool(std::span<const float>)>& heard,
        std::vector<float>& audio, std::chrono::milliseconds duration = kHearingWindow,
        std::chrono::milliseconds limit = kHearingLimit);

    std::shared_ptr<PulseAudioHardware> hw;
    std::shared_ptr<SerialQueue> queue = SerialQueue::create("test.pulse.listeners");
    std::vector<std::unique_ptr<Capture>> captures;
};

} // namespace tandrel::testing
