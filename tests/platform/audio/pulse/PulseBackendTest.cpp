/*
 * Checks how PulseAudio device properties and an active port turn into device traits, and how an
 * audio backend is chosen and created. The classification test feeds a table of property sets
 * through one call and compares three results per row. The backend test works through process-wide
 * environment variables, so its steps depend on their order: each variable is set just before the
 * call that should see it and removed afterwards.
 */
#include "platform/audio/AudioBackend.h"
#include "platform/audio/PulseAudioHardware.h"
#include "platform/audio/PulseDeviceClassifier.h"
#include "platform/audio/SimulatedAudioHardware.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tandrel {
namespace {

TEST(PulseDeviceClassifier, PropertiesAndActivePortGiveTransportDataSourceAndJack)
{
    using A = PulsePort::Availability;
    struct Case {
        const char* what;
        PulseProperties properties;
        // Empty for a device that has no active port; the traits must then come from the
        // properties alone.
        std::optional<PulsePort> port;
        FourCC transport;
        std::optional<FourCC> dataSource;
        // Three states: true for plugged, false for unplugged, empty when nothing can be said
        // about a jack.
        std::optional<bool> jack;
    };
    // The rows pin down which input wins. With bus "pci" alone the transport is built-in, yet the
    // port "hdmi-output-0" on the same bus makes it HDMI, and its availability `yes` still gives
    // no jack state. For headphones `yes` gives true and `no` gives false, while a line out with
    // `unknown` stays empty.
    const Case cases[] = {
        { "laptop speaker port", { { "device.bus", "pci" }, { "device.api", "alsa" } },
            PulsePort { "analog-output-speaker", A::unknown }, audio_transport::kBuiltIn,
            audio_data_source::kInternalSpeaker, std::nullopt },
        { "headphones plugged", { { "device.bus", "pci" } }, PulsePort { "analog-output-headphones", A::yes },
            audio_transport::kBuiltIn, audio_data_source::kHeadphones, true },
        { "headphones unplugged", { { "device.bus", "pci" } }, PulsePort { "analog-output-headphones", A::no },
            audio_transport::kBuiltIn, audio_data_source::kHeadphones, false },
        { "line out, unknown state", { { "device.bus", "pci" } }, PulsePort { "analog-output-lineout", A::unknown },
            audio_transport::kBuiltIn, audio_data_source::kLineOut, std::nullopt },
        { "HDMI port of the built-in card", { { "device.bus", "pci" } }, PulsePort { "hdmi-output-0", A::yes },
            audio_transport::kHDMI, std::nullopt, std::nullopt },
        { "USB DAC", { { "device.bus", "usb" }, { "device.api", "alsa" } }, PulsePort { "analog-output", A::unknown },
            audio_transport::kUSB, std::nullopt, std::nullopt },
        { "Bluetooth by bus", { { "device.bus", "bluetooth" } }, std::nullopt, audio_transport::kBluetooth,
            std::nullopt, std::nullopt },
        { "Bluetooth by API", { { "device.api", "bluez" }, { "device.form_factor", "headphone" } },
            PulsePort { "headphone-output", A::unknown }, audio_transport::kBluetooth, audio_data_source::kHeadphones,
            std::nullopt },
        { "internal without ports", { { "device.bus", "pci" }, { "device.form_factor", "internal" } }, std::nullopt,
            audio_transport::kBuiltIn, audio_data_source::kInternalSpeaker, std::nullopt },
        { "null sink", { { "device.class", "abstract" } }, std::nullopt, audio_transport::kVirtual, std::nullopt,
            std::nullopt },
        { "firewire", { { "device.bus", "firewire" } }, std::nullopt, audio_transport::kUnknown, std::nullopt,
            std::nullopt },
    };
    for (const Case& c : cases) {
        const PulseDeviceTraits traits = classifyPulseDevice(c.properties, c.port);
        // A failed expectation doesn't end the loop, so the remaining rows still run; the streamed
        // text names the row at fault.
        EXPECT_EQ(traits.transport, c.transport) << c.what;
        EXPECT_EQ(traits.dataSource, c.dataSource) << c.what;
        EXPECT_EQ(traits.jackConnected, c.jack) << c.what;
    }
}

TEST(AudioBackend, TheEnvironmentForcesABackendAndAMissingServerIsAClearError)
{
    ::unsetenv(kAudioBackendVariable);
    EXPECT_EQ(audioBackendFromEnvironment(AudioBackendKind::pulse).value(), AudioBackendKind::pulse);
    ::setenv(kAudioBackendVariable, "simulated", 1);
    // The fallback passed in is pulse, so getting simulated shows that the variable overrides it.
    EXPECT_EQ(audioBackendFromEnvironment(AudioBackendKind::pulse).value(), AudioBackendKind::simulated);
    ::setenv(kAudioBackendVariable, "coreaudio", 1);
    auto unknown = audioBackendFromEnvironment(AudioBackendKind::pulse);
    // Stops here on success, because the next line reads the error. An unrecognised name must not
    // quietly become the fallback.
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message.find("\"coreaudio\""), std::string::npos);
    ::unsetenv(kAudioBackendVariable);

    auto simulated = createAudioHardware(AudioBackendKind::simulated);
    ASSERT_TRUE(simulated.ok());
    // The cast yields null for any other implementation, so this checks the concrete type behind
    // the returned pointer.
    EXPECT_NE(std::dynamic_pointer_cast<SimulatedAudioHardware>(simulated.value()), nullptr);

    // A server address where nothing listens.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/tandrel-test/native", 1);
    auto missing = createAudioHardware(AudioBackendKind::pulse);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("Cannot connect to the PulseAudio server"), std::string::npos)
        << missing.error().message;
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace tandrel
