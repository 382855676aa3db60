#pragma once

#include "platform/audio/SimulatedAudioHardware.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace tandrel {

// The air between speakers and a microphone, for calibration tests: every speaker plays on one
// timeline and reaches the microphone after its path latency, with its gain and reflections;
// the microphone adds seeded Gaussian noise and an optional hum, runs at its own rate with a
// clock skew, and hands what it heard over after its ADC latency. Signals are carried to the
// microphone's rate and to fractional delays by windowed-sinc interpolation.
//
// Two faces: render() is an offline recording of signals played from time 0; create() makes a
// live room over a SimulatedAudioHardware, whose microphone device hears what the attached
// output devices' streams play (and what a test pushes with play()).
//
// Threads (live room): any thread for attach, play and the reads; the hardware's device clocks
// call into the room; `lock` guards the speakers' tracks and the microphone's clock.
class SimulatedRoom : public std::enable_shared_from_this<SimulatedRoom> {
public:
    struct Reflection {
        double extraDelayMs = 0; // after the direct path
        float relativeGain = 0; // of the direct path's gain
    };
    struct Speaker {
        bool enabled = true; // a silent speaker plays nothing into the room
        double pathLatencyMs = 0; // from emission to the microphone, device and network included
        float gain = 1;
        std::vector<Reflection> reflections;
    };
    struct Microphone {
        double sampleRate = 48000;
        double clockSkewPpm = 0; // positive: takes samples faster than its nominal rate
        double adcLatencyMs = 0; // also reported as the device's input latency
        std::uint32_t bufferFrames = 512; // the live device's IO cycle
        std::string uid = "SimulatedRoomMicrophone";
        std::string name = "Room Microphone";
        FourCC transportType = audio_transport::kBuiltIn;
    };
    struct Noise {
        double sigma = 0; // Gaussian noise per sample
        std::uint64_t seed = 1;
        double humHz = 0;
        float humAmplitude = 0;
    };
    struct Description {
        std::vector<Speaker> speakers;
        Microphone microphone;
        Noise noise;
    };

    // An offline recording: sample `originSample` was taken when the signals' first samples were
    // emitted.
    struct Recording {
        std::vector<float> samples;
        std::int64_t originSample = 0;
        double sampleRate = 0;
    };
    // Each speaker plays its signal (at `signalRate`) from time 0; the recording starts `leadInSec`
    // before and lasts `durationSec`.
    static Recording render(const Description& room, const std::vector<std::vector<float>>& speakerSignals,
        double signalRate, double leadInSec, double durationSec);
    // The left and right channels of interleaved stereo as two speakers' signals.
    static std::vector<std::vector<float>> splitStereo(std::span<const float> interleaved);

    // A live room: adds its microphone to `hardware` as an input device (mono float at its rate).
    static std::shared_ptr<SimulatedRoom> create(std::shared_ptr<SimulatedAudioHardware> hardware, Description room);
    ~SimulatedRoom();
    SimulatedRoom(const SimulatedRoom&) = delete;
    SimulatedRoom& operator=(const SimulatedRoom&) = delete;

    AudioObjectID microphoneDevice() const { return microphone_; }
    // Speaker `speaker` plays channel `channel` (0 left, 1 right) of what `outputDevice`'s output
    // streams render, after the device's mute and volume.
    void attachSpeaker(std::size_t speaker, AudioObjectID outputDevice, int channel);
    // Speaker `speaker` plays `samples` at `rate` from host time `startNs` (monotonic ns; in manual
    // clock mode a device's host time is its sample time over its rate).
    void play(std::size_t speaker, std::span<const float> samples, double rate, std::uint64_t startNs);

    // What a speaker plays: runs of samples on the room's timeline, with the 64-sample blocks
    // that hold any sound (so that silence costs nothing to render).
    struct Segment {
        double startSec = 0;
        double rate = 0;
        std::vector<float> samples;
        std::vector<bool> sounding;

        void extend(std::span<const float> more);
        double endSec() const { return startSec + double(samples.size()) / rate; }
    };

private:
    SimulatedRoom(std::shared_ptr<SimulatedAudioHardware> hardware, Description room);
    void append(std::size_t speaker, double startSec, double rate, std::span<const float> samples);
    void hear(std::uint64_t hostTimeNs, std::span<StereoSample> frames);

    std::shared_ptr<SimulatedAudioHardware> hardware_;
    const Description room_;
    AudioObjectID microphone_ = kAudioObjectUnknown;
    struct Attachment {
        AudioObjectID device = kAudioObjectUnknown;
        std::size_t speaker = 0;
        int channel = 0;
    };
    std::vector<Attachment> attached_; // under lock

    std::mutex lock_;
    std::vector<std::vector<Segment>> tracks_; // per speaker
    bool microphoneStarted_ = false;
    double microphoneStartSec_ = 0;
    std::uint64_t microphoneFrames_ = 0;
    std::mt19937_64 noise_;
};

} // namespace tandrel
