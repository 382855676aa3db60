/*
 * Fills the speaker value from the receiver's lab.env fields and fixed strings, without asking any
 * discovery service.
 */
#include "tests/lab/support/LabSpeaker.h"

namespace tandrel::lab {

AirPlaySpeaker speakerFor(const LabReceiver& receiver)
{
    return AirPlaySpeaker(receiver.id, receiver.serviceName, receiver.name, "lab.local", receiver.address,
        receiver.port, "ShairportSync", "105.1", "0,1", "0,1", "0x4", SpeakerTransportKind::airPlay);
}

} // namespace tandrel::lab
