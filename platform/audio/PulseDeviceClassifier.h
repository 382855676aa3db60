#pragma once

#include "platform/audio/AudioTypes.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// What a sink or source of the sound server is, in the layer's terms: its transport, its
// output data source and whether a jack port has something plugged in. Read from the device's
// properties ("device.bus", "device.api", "device.class", "device.form_factor") and its active
// port. Pure functions; any thread.
struct PulsePort {
    enum class Availability { unknown, no, yes };
    std::string name; // e.g. "analog-output-headphones", "hdmi-output-0"
    Availability availability = Availability::unknown;
};

struct PulseDeviceTraits {
    FourCC transport = audio_transport::kUnknown;
    std::optional<FourCC> dataSource; // none: the device reports no data source
    std::optional<bool> jackConnected; // none: not a jack port, or its state is unknown
};

using PulseProperties = std::map<std::string, std::string, std::less<>>;

PulseDeviceTraits classifyPulseDevice(const PulseProperties& properties, const std::optional<PulsePort>& activePort);

} // namespace tandrel
