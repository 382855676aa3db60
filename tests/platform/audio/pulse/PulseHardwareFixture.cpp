/*
 * Gives the hardware tests their waits and their captured audio. Waits for server state go through
 * a polling loop that synchronizes the backend before each look, and the device and process
 * lookups are built on it. A capture is built as tap, then aggregate, then IO proc; the proc
 * appends samples to a watched buffer, from which collecting cuts windows. Destroying undoes those
 * steps in reverse and then drains the IO queue, so the buffer must outlive that drain.
 */
#include "tests/platform/audio/pulse/PulseHardwareFixture.h"

#include <cmath>
#include <thread>

namespace tandrel::testing {

using namespace audio_property;

Heard toneAt(int channel, double frequencyHz, double amplitude, double tolerance)
{
    // Captures by value, so the predicate can outlive this call. The bound is strict: 0.25 with a
    // tolerance of 0.02 accepts levels between 0.23 and 0.27, both ends excluded.
    return [=](std::span<const float> window) {
        return std::abs(toneAmplitude(window, channel, frequencyHz, kTestRate) - amplitude) < tolerance;
    };
}

std::vector<float> recordSourceUntil(const std::string& source, const Heard& heard, std::chrono::milliseconds window)
{
    const auto deadline = std::chrono::steady_clock::now() + kHearingLimit;
    std::vector<float> audio;
    // At least one window is recorded, and the deadline is checked only between windows. The
    // caller still has to judge the result, since an unheard last window is returned too.
    do {
        audio = recordSource(source, window);
    } while (!heard(audio) && std::chrono::steady_clock::now() < deadline);
    return audio;
}

bool PulseHardwareTest::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        hw->synchronize();
        if (condition())
            return true;
        // The clock is read after the condition, so even a zero limit gets one try, and the sleep
        // that crosses the limit is followed by a last one.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

AudioObjectID PulseHardwareTest::deviceWithUID(const std::string& uid, std::chrono::milliseconds limit)
{
    AudioObjectID found = kAudioObjectUnknown;
    eventually(
        [&] {
            auto list = hw->getObjectList(kAudioSystemObject, { kDeviceList });
            // A failed list read counts as "not yet" and is retried until the limit.
            if (!list.ok())
                return false;
            for (AudioObjectID id : *list) {
                auto text = hw->getString(id, { kDeviceUID });
                if (text.ok() && *text == uid) {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

AudioObjectID PulseHardwareTest::processOf(pid_t pid, std::chrono::milliseconds limit)
{
    AudioObjectID found = kAudioObjectUnknown;
    eventually(
        [&] {
            auto object = hw->getUInt32(kAudioSystemObject, { kTranslatePIDToProcessObject }, std::uint32_t(pid));
            found = object.ok() ? *object : kAudioObjectUnknown;
            return found != kAudioObjectUnknown;
        },
        limit);
    return found;
}

PulseHardwareTest::Capture* PulseHardwareTest::startCapture(
    ProcessTapDescription description, const std::string& uuid, std::shared_ptr<SerialQueue> ioQueue)
{
    auto capture = std::make_unique<Capture>();
    if (ioQueue)
        capture->ioQueue = std::move(ioQueue);
    // The aggregate below refers to the tap by this same uuid, so it must be set before the tap is
    // created.
    description.uuid = uuid;
    auto tap = hw->createProcessTap(description);
    if (!tap.ok()) {
        ADD_FAILURE() << tap.error().message;
        return nullptr;
    }
    capture->tap = *tap;
    AggregateDeviceDescription aggregate;
    aggregate.name = "test aggregate";
    aggregate.uid = uuid + "-aggregate";
    aggregate.taps = { AggregateTap { uuid, true } };
    auto device = hw->createAggregateDevice(aggregate);
    if (!device.ok()) {
        ADD_FAILURE() << device.error().message;
        return nullptr;
    }
    capture->aggregate = *device;
    // Stays valid when the unique_ptr moves into `captures`, because the Capture itself does not
    // move on the heap.
    Capture* raw = capture.get();
    auto proc = hw->createIOProc(
        capture->aggregate, capture->ioQueue, [raw](ConstAudioBufferList input, const AudioTimeStamp&) {
            if (input.size() != 1)
                return;
            const auto* data = static_cast<const float*>(input[0].data);
            // Bytes to floats: 352 stereo frames are 2816 bytes, hence 704 samples.
            raw->samples.update(
                [&](auto& samples) { samples.insert(samples.end(), data, data + input[0].dataByteSize / 4); });
        });
    if (!proc.ok()) {
        ADD_FAILURE() << proc.error().message;
        return nullptr;
    }
    capture->proc = *proc;
    EXPECT_EQ(hw->startDevice(capture->aggregate, capture->proc), kAudioStatusOK);
    captures.push_back(std::move(capture));
    return raw;
}

void PulseHardwareTest::destroy(Capture& capture)
{
    // Handles are reset as they are released, so TearDown can pass over a capture the test has
    // already destroyed.
    if (capture.proc != kInvalidIOProcID) {
        hw->stopDevice(capture.aggregate, capture.proc);
        hw->destroyIOProc(capture.aggregate, capture.proc);
        capture.proc = kInvalidIOProcID;
    }
    if (capture.aggregate != kAudioObjectUnknown)
        hw->destroyAggregateDevice(std::exchange(capture.aggregate, kAudioObjectUnknown));
    if (capture.tap != kAudioObjectUnknown)
        hw->destroyProcessTap(std::exchange(capture.tap, kAudioObjectUnknown));
    capture.ioQueue->sync([] {}); // an IO call under way has finished
}

std::vector<float> PulseHardwareTest::collect(
    Capture& capture, std::chrono::milliseconds duration, std::chrono::milliseconds settle)
{
    auto framesIn = [](std::chrono::milliseconds d) { return std::size_t(double(d.count()) * kTestRate / 1000.0); };
    const std::size_t skip = framesIn(settle) * 2;
    const std::size_t wanted = framesIn(duration) * 2;
    // Dropping the backlog makes the settle time count from this call, not from the capture's
    // start.
    capture.samples.update([](auto& samples) { samples.clear(); });
    const bool filled = capture.samples.waitFor([&](const auto& samples) { return samples.size() >= skip + wanted; },
        duration + settle + std::chrono::seconds(3));
    EXPECT_TRUE(filled) << "the capture delivered too little audio";
    auto samples = capture.samples.get();
    // A short capture gives an empty vector, never a partial window.
    if (samples.size() < skip + wanted)
        return {};
    return std::vector<float>(samples.begin() + std::ptrdiff_t(skip), samples.begin() + std::ptrdiff_t(skip + wanted));
}

bool PulseHardwareTest::collectUntil(Capture& capture, const std::function<bool(std::span<const float>)>& heard,
    std::vector<float>& audio, std::chrono::milliseconds duration, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // No settling here, so an unsuitable window costs only its own duration before the next
        // try.
        audio = collect(capture, duration, std::chrono::milliseconds(0));
        if (heard(audio))
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace tandrel::testing
