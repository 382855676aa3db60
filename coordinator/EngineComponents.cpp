/*
 * Builds the engine's parts from the platform services and places them in the coordinator's
 * environment, most of them wrapped in an adapter for the seam. All the parts that touch audio
 * share one AudioHardware object, and discovery, the process monitor and the coordinator share one
 * defaults store. Fields of the environment not assigned here keep what the caller put there.
 */
#include "coordinator/EngineComponents.h"

#include "calibration/AcousticRoomIntroController.h"
#include "calibration/SoundPlayer.h"
#include "capture/AudioCaptureEngine.h"
#include "capture/AudioProcessMonitor.h"
#include "coordinator/AirPlayDiscoveryControl.h"
#include "coordinator/AirPlayTransmitterControl.h"
#include "coordinator/AudioCaptureEngineControl.h"
#include "coordinator/AudioProcessMonitorControl.h"
#include "coordinator/HardwareAcousticMeasurement.h"
#include "coordinator/HardwareMicrophoneResolver.h"
#include "discovery/AirPlayDiscoveryService.h"
#include "platform/permissions/MicrophonePermission.h"
#include "transmitter/AirPlayTransmitter.h"

namespace tandrel {

void installEngineComponents(StereoCoordinator::Environment& environment, const EnginePlatform& platform)
{
    // Each part gets an Environment of its own type with just the services it uses. The shared
    // pointers are copied, so `platform` need not outlive the call.
    AirPlayDiscoveryService::Environment discovery;
    discovery.dnssd = platform.dnssd;
    discovery.hardware = platform.hardware;
    discovery.defaults = platform.defaults;
    environment.discovery = std::make_shared<AirPlayDiscoveryControl>(AirPlayDiscoveryService::create(discovery));

    AudioProcessMonitor::Environment monitor;
    monitor.hardware = platform.hardware;
    monitor.workspace = platform.workspace;
    monitor.processes = platform.processes;
    monitor.defaults = platform.defaults;
    environment.processMonitor
        = std::make_shared<AudioProcessMonitorControl>(AudioProcessMonitor::create(std::move(monitor)));

    AudioCaptureEngine::Environment capture;
    capture.hardware = platform.hardware;
    environment.capture = std::make_shared<AudioCaptureEngineControl>(AudioCaptureEngine::create(std::move(capture)));

    environment.transmitter = std::make_shared<AirPlayTransmitterControl>(AirPlayTransmitter::create(platform.hardware));
    environment.microphones = std::make_shared<HardwareMicrophoneResolver>(platform.hardware);
    environment.hardware = platform.hardware;
    environment.acousticMeasurement = std::make_shared<HardwareAcousticMeasurement>(platform.hardware);
    environment.microphonePermission = std::make_shared<DesktopMicrophonePermission>();
    environment.defaults = platform.defaults;

    // The sound is looked up afresh for each run, so a file put in place later plays.
    auto intro = std::make_shared<AcousticRoomIntroController>();
    // The lambda holds its own copy of the hardware pointer, because it is kept by the controller
    // and runs after this function has returned. Capturing `platform` by reference would leave it
    // dangling.
    intro->setSoundFactory([hardware = platform.hardware]() -> std::unique_ptr<IntroSoundPlayer> {
        const auto sound = SoundPlayer::resolveIntroSound();
        // Gives a null player when no sound is found, so whoever calls the factory has to expect
        // null.
        return sound ? SoundPlayer::open(hardware, *sound) : nullptr;
    });
    // Moved in last, once the factory is set, so the environment receives a controller that can
    // already make its player.
    environment.introController = std::move(intro);
}

} // namespace tandrel
