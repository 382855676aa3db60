#pragma once

#include <cstdint>

namespace tandrel {

// The transmitter's counters as the user interface and the diagnostics show them. A plain value;
// the transmitter's copy is written on the main thread only.
struct SyncTelemetry {
    bool isStreaming = false;
    std::uint64_t packetsSent = 0; // quanta sent, counting the one that triggered the update
    std::uint32_t currentRTPTimestamp = 0; // of the quantum that triggered the update
    int rtpDeltaSamples = 0; // both sides share one RTP clock, so always 0
    double bufferLatencyMs = 1000.0; // the 44100-sample latency announced to receivers
    int ntpExchangesLeft = 0; // timing replies of the left RAOP session
    int ntpExchangesRight = 0;
    int retransmitsLeft = 0; // packets the left RAOP session resent on request
    int retransmitsRight = 0;

    bool operator==(const SyncTelemetry&) const = default;
};

} // namespace tandrel
