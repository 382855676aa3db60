#include "tests/lab/support/ReceiverVolume.h"

#include "raop/RAOPSession.h"
#include "tests/lab/support/LabSpeaker.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

namespace tandrel::lab {

namespace {

using namespace std::chrono_literals;

std::size_t playersBegun(const LabReceiver& receiver)
{
    std::ifstream log(receiver.logPath);
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.find("Play begin") != std::string::npos ? 1 : 0;
    return count;
}

std::uint64_t ntpNow()
{
    const double t = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()
        + 2208988800.0;
    const double whole = std::floor(t);
    return (static_cast<std::uint64_t>(whole) << 32) | static_cast<std::uint64_t>((t - whole) * 4294967296.0);
}

} // namespace

void leaveAtZeroDB(const LabReceiver& receiver)
{
    const std::size_t before = playersBegun(receiver);
    auto session = RAOPSession::create("RIGHT", speakerFor(receiver), 0x5A17E502, ntpNow);
    const auto started = session->connectAndStart(1, 88200, 0.0F);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (started) {
        // The receiver logs "Play begin" once its player has set its own volume.
        EXPECT_TRUE(testing::eventually([&] { return playersBegun(receiver) > before; }, 20s))
            << receiver.name << "'s player never began";
        EXPECT_TRUE(session->setVolumeDB(0.0F).ok());
    }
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
