#pragma once

#include "coordinator/StereoCoordinator.h"

#include <memory>

namespace tandrel {

class AudioHardware;
class DNSServiceDiscovery;
class ProcessTable;
class Workspace;

// What the landed engine components are built on.
struct EnginePlatform {
    std::shared_ptr<AudioHardware> hardware;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<ProcessTable> processes;
    std::shared_ptr<DNSServiceDiscovery> dnssd;
    std::shared_ptr<UserDefaults> defaults;
};

// Makes discovery, the process monitor, the capture engine and the transmitter, in this order,
// each behind its seam, none started, and puts them, the audio layer itself (for the headphone
// route), the microphone choice, recorder and permission over it, the defaults and the
// introduction's controller (its sound on the same audio layer) into `environment`.
// Main thread.
void installEngineComponents(StereoCoordinator::Environment& environment, const EnginePlatform& platform);

} // namespace tandrel
