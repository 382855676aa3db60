#pragma once

#include "core/AirPlaySpeaker.h"
#include "tests/lab/support/NetworkLab.h"

namespace tandrel::lab {

// The speaker value discovery makes of a lab receiver: its advertised id and service name, the TXT
// fields shairport-sync advertises (et=0,1: a plain session; cn=0,1; am=ShairportSync).
AirPlaySpeaker speakerFor(const LabReceiver& receiver);

} // namespace tandrel::lab
