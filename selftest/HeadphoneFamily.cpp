// Family 4 of the verification run: which devices count as headphones for the auto-pause.
#include "selftest/VerificationFamilies.h"

#include "coordinator/StereoCoordinator.h"
#include "discovery/CoreAudioOutputDeviceMonitor.h"
#include "platform/audio/AudioTypes.h"
#include "selftest/VerificationContext.h"

namespace tandrel {

// Checks which outputs count as headphones, first with invented devices and then with the real
// built-in speaker. Each table row goes through the coordinator's static classifier, so that part
// needs no hardware; the last check asks the live hardware and runs only when the context has a
// built-in speaker.
void verifyHeadphoneClassification(VerificationContext& context)
{
    struct Case {
        const char* name;
        const char* uid;
        FourCC transport;
        FourCC dataSource;
        const char* excluded;
        const char* message;
        bool isHeadphones;
    };
    // The rows with OTHER_ASSIGNED_UID show that a non-empty exclusion set exempts nothing but its
    // own UIDs: 'AirPods Pro' must still give a reason.
    const Case cases[] = {
        {"JBL Charge 5", "BT-JBL-1", audio_transport::kBluetooth, 0, nullptr,
            "Bluetooth speaker 'JBL Charge 5' never triggers headphone auto-pause", false},
        {"My USB Headphones DAC", "USB_DAC_ASSIGNED", audio_transport::kUSB, 0, "USB_DAC_ASSIGNED",
            "Assigned CoreAudio UID is exempt from headphone auto-pause", false},
        {"AirPods Pro", "BT-AIRPODS-1", audio_transport::kBluetooth, 0, "OTHER_ASSIGNED_UID",
            "Unassigned 'AirPods Pro' still triggers headphone auto-pause", true},
        {"External Headphones", "BuiltInHeadphones", audio_transport::kBuiltIn, fourCC("hdpn"), "OTHER_ASSIGNED_UID",
            "Mini-jack 'hdpn' unassigned triggers headphone auto-pause", true},
    };
    for (const auto& c : cases) {
        std::set<std::string> excluded;
        // A null `excluded` leaves the set empty; building a std::string from it would be
        // undefined behaviour.
        if (c.excluded)
            excluded.insert(c.excluded);
        auto reason = StereoCoordinator::classifyHeadphoneCandidate(c.name, c.uid, c.transport, c.dataSource, excluded);
        // Only the presence of a reason is compared, not which reason it is.
        context.report.verify(reason.has_value() == c.isHeadphones, c.message);
    }
    if (!context.builtInSpeaker)
        return;
    // A UID that resolves to no device fails the check instead of skipping it.
    auto device = CoreAudioOutputDeviceMonitor::resolveAudioDeviceID(*context.hardware, *context.builtInSpeaker);
    context.report.verify(
        device && !StereoCoordinator::detectActiveHeadphones(*context.hardware, *device, {}),
        "Live BuiltInSpeakerDevice AudioDeviceID is not classified as headphones");
}

} // namespace tandrel
