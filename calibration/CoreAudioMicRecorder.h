#pragma once

#include "calibration/PhysicalMicrophoneDevice.h"
#include "core/Result.h"
#include "platform/audio/AudioHardware.h"
#include "platform/dispatch/SerialQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tandrel {

// Records one microphone into mono float samples at the device's own rate, and remembers how
// many samples had been recorded when the probe's first frame went out. One recorder per
// measurement; owned through std::shared_ptr (the IO block holds it weakly).
//
// Threads: start() and stop() from the caller (one thread at a time); the IO block on `ioQueue`
// ("com.quillmarsh.Tandrel.AcousticMicCapture"); markScheduleEmissionStart() from any thread (the
// DSP's emission thread). `lock` guards the recording state and is held only to read it and to
// append; conversion happens outside it. The destructor stops the recording and never waits for
// the IO queue, on which it may run.
class CoreAudioMicRecorder : public std::enable_shared_from_this<CoreAudioMicRecorder> {
public:
    static std::shared_ptr<CoreAudioMicRecorder> create(
        std::shared_ptr<AudioHardware> hardware, PhysicalMicrophoneDevice device);
    ~CoreAudioMicRecorder();
    CoreAudioMicRecorder(const CoreAudioMicRecorder&) = delete;
    CoreAudioMicRecorder& operator=(const CoreAudioMicRecorder&) = delete;

    // Starts a fresh recording (stopping any running one). Failures are errors in the audio status
    // domain with the hardware's status as code.
    Status start();

    struct Recording {
        std::vector<float> samples;
        double sampleRate = 0;
        std::int64_t scheduleStartSample = 0; // 0 when never marked
    };
    // Ends the recording and returns a copy of it; the samples stay until the next start. Safe
    // when not recording and more than once.
    Recording stop();

    // Notes the number of samples recorded so far as the probe's start; only the first mark of a
    // recording counts.
    void markScheduleEmissionStart();

    const PhysicalMicrophoneDevice& device() const { return device_; }

private:
    CoreAudioMicRecorder(std::shared_ptr<AudioHardware> hardware, PhysicalMicrophoneDevice device);
    void handleInput(ConstAudioBufferList input);
    Error failure(AudioStatus status, const char* before, const char* after) const;

    const std::shared_ptr<AudioHardware> hardware_;
    const PhysicalMicrophoneDevice device_;
    const std::shared_ptr<SerialQueue> ioQueue_;
    std::optional<IOProcID> ioProcID_; // start() and stop() only

    std::mutex lock_;
    bool isRunning_ = false;
    StreamFormat streamASBD_;
    double actualSampleRate_;
    std::vector<float> samples_;
    std::optional<std::int64_t> scheduleStartSampleInRecording_;
};

} // namespace tandrel
