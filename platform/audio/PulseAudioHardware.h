#pragma once

#include "platform/audio/AudioHardware.h"

#include <memory>
#include <string>

namespace tandrel {

// The audio hardware of a Linux desktop, through the PulseAudio client API (which PipeWire also
// serves). Sinks are output devices and sources that are not monitors are microphones, with ids
// that stay the same for a name while the program runs; each client process with sink inputs is
// a process object. Taps and aggregates record the monitors of the tapped applications' sink
// inputs and mix them in our code; muted-when-tapped moves the tapped streams to a private null
// sink for as long as a started IO proc reads them. The mapping is described in
// docs/audio-layer.md.
//
// Threads: every AudioHardware method from any thread except the sound server's mainloop thread
// (render callbacks of output streams run there and must not call back in). Listener deliveries
// are posted to their queues; IO procs run on their queues, called from a capture clock thread;
// configuration observers of output streams run on the backend's event queue.
class PulseAudioHardware final : public AudioHardware {
public:
    // Connects to the server that PULSE_SERVER (or the desktop session) names, unloads a private
    // sink left by a crashed run and reads the server's state. A missing server is an error.
    static Result<std::shared_ptr<PulseAudioHardware>> create();
    ~PulseAudioHardware() override;

    bool hasProperty(AudioObjectID object, const PropertyAddress& address) override;
    Result<bool> isPropertySettable(AudioObjectID object, const PropertyAddress& address) override;
    Result<PropertyValue> getProperty(
        AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier) override;
    AudioStatus setProperty(AudioObjectID object, const PropertyAddress& address, const PropertyValue& value) override;
    Result<PropertyListenerToken> addPropertyListener(AudioObjectID object, const PropertyAddress& address,
        std::shared_ptr<DispatchQueue> queue, PropertyListener listener) override;
    AudioStatus removePropertyListener(const PropertyListenerToken& token) override;
    Result<AudioObjectID> createProcessTap(const ProcessTapDescription& description) override;
    AudioStatus destroyProcessTap(AudioObjectID tap) override;
    Result<AudioObjectID> createAggregateDevice(const AggregateDeviceDescription& description) override;
    AudioStatus destroyAggregateDevice(AudioObjectID device) override;
    Result<IOProcID> createIOProc(
        AudioObjectID device, std::shared_ptr<DispatchQueue> queue, IOProcBlock block) override;
    AudioStatus destroyIOProc(AudioObjectID device, IOProcID proc) override;
    AudioStatus startDevice(AudioObjectID device, IOProcID proc) override;
    AudioStatus stopDevice(AudioObjectID device, IOProcID proc) override;
    Result<std::shared_ptr<AudioOutputStream>> createOutputStream() override;
    // Any thread, the capture connection's included.
    bool callsEveryCycle(AudioObjectID device) override;
    AudioContinuity::Counts inputContinuity() override;
    // On the capture connection's thread ("PulseCapture").
    std::shared_ptr<SerialQueue> makeInputQueue(std::string label) override;
    bool acceptsCallsOnThisThread() const override;

    // The sink that muted-when-tapped moves streams to; never listed as a device.
    std::string privateSinkName() const;
    // Waits until the server's state as of now has been read (changes the caller made through
    // other clients are then visible). Any thread but the mainloop thread.
    void synchronize();

    struct Impl;

private:
    explicit PulseAudioHardware(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace tandrel
