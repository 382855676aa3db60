#pragma once

#include "tests/lab/support/NetworkLab.h"
#include "tests/lab/support/ReceiverPCM.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tandrel::lab {

// What a receiver did since `pcm`'s mark, for a failure message: how much PCM it wrote and where
// each slot had sound, then the last `logLines` lines of its log. A lab receiver's log stays on
// the machine that ran the test, so a failed CI run shows only what the message carries.
std::string receiverReport(const LabReceiver& receiver, const ReceiverPCM& pcm, std::size_t logLines = 40);

// How many lines of the receiver's log contain `text`: what it received and did, as it says.
std::size_t receiverLogCount(const LabReceiver& receiver, std::string_view text);

} // namespace tandrel::lab
