#include "tests/lab/support/LabSpeaker.h"

#include <cctype>

namespace tandrel::lab {

AirPlaySpeaker speakerFor(const LabReceiver& receiver)
{
    std::string id;
    for (char c : receiver.hardwareAddress)
        if (c != ':')
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AirPlaySpeaker(id, id + "@" + receiver.name, receiver.name, "lab.local", receiver.address, receiver.port,
        "ShairportSync", "105.1", "0,1", "0,1", "0x4", SpeakerTransportKind::airPlay);
}

} // namespace tandrel::lab
