/*
 * Plays a short session to a receiver and watches the count of "Play begin" lines in its log to
 * learn when the player has started, then sends 0 dB again. The settling pass uses the same count
 * to pick the receivers that have no such line yet, so those whose player has already run are left
 * alone.
 */
#include "tests/lab/support/ReceiverVolume.h"

#include "raop/RAOPSession.h"
#include "tests/lab/support/LabSpeaker.h"
#include "tests/lab/support/ReceiverReport.h"
#include "tests/support/Eventually.h"
#include "transmitter/AirPlayTransmitter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tandrel::lab {

namespace {

using namespace std::chrono_literals;

// The receiver logs "Play begin" once its player has set its own volume.
std::size_t playersBegun(const LabReceiver& receiver)
{
    return receiverLogCount(receiver, "Play begin");
}

} // namespace

void leaveAtZeroDB(const LabReceiver& receiver)
{
    // Taken before connecting, because earlier sessions leave their lines in the log: with 2 there
    // already, only a count of 3 shows that this session's player began.
    const std::size_t before = playersBegun(receiver);
    auto session = RAOPSession::create("RIGHT", speakerFor(receiver), 0x5A17E502, &AirPlayTransmitter::masterNTPTimestamp64);
    const auto started = session->connectAndStart(1, 88200, 0.0F);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (started) {
        EXPECT_TRUE(testing::eventually([&] { return playersBegun(receiver) > before; }, 20s))
            << receiver.name << "'s player never began";
        EXPECT_TRUE(session->setVolumeDB(0.0F).ok());
    }
    // Reached after a failed start as well, since the EXPECTs above record a failure without
    // returning.
    session->disconnect();
}

void settleFreshReceivers(const NetworkLab& lab)
{
    for (const auto& receiver : lab.receivers()) {
        if (playersBegun(receiver) == 0)
            leaveAtZeroDB(receiver);
    }
}

} // namespace tandrel::lab
