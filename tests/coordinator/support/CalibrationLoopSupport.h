#pragma once

#include "platform/audio/SimulatedRoom.h"
#include "platform/dispatch/ManualMainLoop.h"

#include <chrono>
#include <functional>

namespace tandrel::testing {

// The room of the calibration loops: left 18.0 ms, right 212.5 ms, each with an echo, and noise
// with a hum, heard by a 48 kHz microphone.
inline SimulatedRoom::Description calibrationTestRoom()
{
    SimulatedRoom::Description room;
    room.speakers = {{true, 18.0, 0.7f, {{4.0, 0.35f}}}, {true, 212.5, 0.6f, {{6.5, 0.3f}}}};
    room.microphone.sampleRate = 48000;
    room.microphone.bufferFrames = 480;
    room.microphone.adcLatencyMs = 2;
    room.noise = {0.004, 11, 50, 0.001f};
    return room;
}

// Pumps the main queue in real time (virtual time stands still) until `done` holds.
inline bool pumpMainQueueUntil(
    ManualMainLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!loop.runUntil(done, std::chrono::milliseconds(5))) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

} // namespace tandrel::testing
