#pragma once

#include "ui/settings/model/PermissionsStatus.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tandrel {

class AudioHardware;

// The probes that the audio layer answers: whether a private capture tap can be made, and whether
// the sound server offers a microphone a calibration would use (never one of `excludedOutputUIDs`'
// own, never a monitor). Main thread (the reads block briefly on the audio layer).
PermissionProbes audioLayerPermissionProbes(std::shared_ptr<AudioHardware> hardware,
                                            std::function<std::set<std::string>()> excludedOutputUIDs);

} // namespace tandrel
