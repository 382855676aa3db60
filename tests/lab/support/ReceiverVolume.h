#pragma once

#include "tests/lab/support/NetworkLab.h"

namespace tandrel::lab {

// A receiver started afresh gives its first session's player its own default volume (-18 dB
// here) as the player starts, which can land just after the sender's first volume and leave the
// test's side near silent. A short session that says 0 dB again once the receiver's log shows its
// player running leaves it at the 0 dB every lab test starts with.
void leaveAtZeroDB(const LabReceiver& receiver);

// leaveAtZeroDB for each receiver whose player has never run (its log has no "Play begin" yet).
void settleFreshReceivers(const NetworkLab& lab);

} // namespace tandrel::lab
