/*
 * Sorts a device of the sound server by its property strings and active port.
 * classifyPulseDevice() takes the transport from ordered tests where the first match wins, then
 * the data source from the port's name or else the form factor, and last the jack state, which
 * depends on the data source found. A missing property reads as an empty string, and no state is
 * kept between calls.
 */
#include "platform/audio/PulseDeviceClassifier.h"

#include "core/Contains.h"

namespace tandrel {

namespace {

// The view points into the map's own string, so `properties` has to outlive it.
std::string_view valueOf(const PulseProperties& properties, std::string_view key)
{
    auto it = properties.find(key);
    return it == properties.end() ? std::string_view {} : std::string_view(it->second);
}

std::optional<FourCC> dataSourceOfPort(std::string_view port)
{
    if (contains(port, "speaker"))
        return audio_data_source::kInternalSpeaker;
    if (contains(port, "headphone") || contains(port, "headset"))
        return audio_data_source::kHeadphones;
    if (contains(port, "lineout") || contains(port, "line-out"))
        return audio_data_source::kLineOut;
    return std::nullopt;
}

// Without a port (a device with a single fixed output) the form factor tells what it is.
std::optional<FourCC> dataSourceOfFormFactor(std::string_view formFactor)
{
    if (formFactor == "internal" || formFactor == "speaker")
        return audio_data_source::kInternalSpeaker;
    if (formFactor == "headphone" || formFactor == "headset")
        return audio_data_source::kHeadphones;
    return std::nullopt;
}

} // namespace

PulseDeviceTraits classifyPulseDevice(const PulseProperties& properties, const std::optional<PulsePort>& activePort)
{
    const std::string_view bus = valueOf(properties, "device.bus");
    const std::string_view api = valueOf(properties, "device.api");
    const std::string_view deviceClass = valueOf(properties, "device.class");
    const std::string_view portName = activePort ? std::string_view(activePort->name) : std::string_view {};

    PulseDeviceTraits traits;
    // Order matters: bus "pci" with the active port "hdmi-output-0" gives kHDMI because the port
    // is tested before that bus, while bus "usb" is tested before the port and gives kUSB.
    if (bus == "bluetooth" || api == "bluez")
        traits.transport = audio_transport::kBluetooth;
    else if (bus == "usb")
        traits.transport = audio_transport::kUSB;
    else if (contains(portName, "hdmi"))
        traits.transport = audio_transport::kHDMI;
    else if (bus == "pci" || bus == "isa" || bus == "platform" || (api == "alsa" && deviceClass == "sound"))
        traits.transport = audio_transport::kBuiltIn; // the machine's own sound chip
    else if (bus.empty() && api.empty())
        traits.transport = audio_transport::kVirtual; // null, combine, remap and filter sinks
    else
        traits.transport = audio_transport::kUnknown;

    if (activePort)
        traits.dataSource = dataSourceOfPort(portName);
    // Also reached with a port whose name tells nothing: "analog-output" with form factor
    // "headset" gives kHeadphones.
    if (!traits.dataSource)
        traits.dataSource = dataSourceOfFormFactor(valueOf(properties, "device.form_factor"));

    // Headphone and line-out ports are jacks; their availability is whether something is plugged.
    const bool isJack = activePort
        && (traits.dataSource == audio_data_source::kHeadphones || traits.dataSource == audio_data_source::kLineOut);
    // An unknown availability leaves jackConnected empty, which keeps it apart from an unplugged
    // jack (false).
    if (isJack && activePort->availability != PulsePort::Availability::unknown)
        traits.jackConnected = activePort->availability == PulsePort::Availability::yes;
    return traits;
}

} // namespace tandrel
