#pragma once

#include "core/AirPlaySpeaker.h"
#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tandrel {

// What a fake receiver recorded; plain values, copied freely.
struct FlushEventRecord {
    double wallTime = 0; // seconds since 1970
    std::uint16_t seq = 0; // from RTP-Info; 0 when absent or unparsable
    std::uint32_t rtptime = 0;
};

struct VolumeUpdateRecord {
    double wallTime = 0;
    float db = 0;
};

struct SyncPacketRecord {
    double wallTime = 0;
    std::uint8_t byte0 = 0;
    std::uint8_t byte1 = 0;
    double ntpUnix = 0;
    std::uint32_t curRTP = 0;
    std::uint32_t dacRTP = 0;
};

struct AudioPacketRecord {
    int index = 0;
    double wallTime = 0;
    std::uint8_t byte0 = 0;
    std::uint8_t byte1 = 0;
    std::uint16_t seq = 0;
    std::uint32_t rtptime = 0;
    int peakInt16 = 0;
};

using WireEvent = std::variant<FlushEventRecord, SyncPacketRecord, AudioPacketRecord>;

// An AirPlay receiver inside the verification run: answers every RTSP request of our own RAOP
// client on 127.0.0.1 with a fixed success reply and records what arrives (OPTIONS, FLUSH,
// volume lines, sync and audio datagrams, and one merged arrival order). A recorder, never a
// player: it sends no datagram at all.
//
// Threads: four workers of its own (RTSP accept and service, audio, control, timing drain);
// snapshot() and stop() from any thread, take `lock_`. stop() joins the workers before it closes
// the sockets, so no late worker can touch a descriptor that the next receiver reuses.
class FakeRAOPServer {
public:
    static constexpr std::string_view kErrorDomain = "FakeRAOPServer";
    static constexpr std::size_t kMaxPendingRTSPBytes = 1 << 20;

    struct Snapshot {
        int optionsCount = 0;
        std::vector<FlushEventRecord> flushEvents;
        std::vector<VolumeUpdateRecord> volumeUpdates;
        std::vector<SyncPacketRecord> syncPackets;
        std::vector<AudioPacketRecord> audioPackets;
        std::vector<WireEvent> wireEvents;
        // Audio and sync datagrams the kernel dropped before we read them (a full buffer), counted
        // at stop().
        std::uint32_t droppedDatagrams = 0;
    };

    struct Options {
        bool discardAudio = false; // the "receiver-drops-audio" fault: audio datagrams vanish
    };

    static Result<std::unique_ptr<FakeRAOPServer>> start(std::string label);
    static Result<std::unique_ptr<FakeRAOPServer>> start(std::string label, Options options);
    ~FakeRAOPServer();
    FakeRAOPServer(const FakeRAOPServer&) = delete;
    FakeRAOPServer& operator=(const FakeRAOPServer&) = delete;

    const std::string& label() const { return label_; }
    std::uint16_t tcpPort() const { return tcpPort_; }
    std::uint16_t audioPort() const { return audioPort_; }
    std::uint16_t ctrlPort() const { return ctrlPort_; }
    std::uint16_t timingPort() const { return timingPort_; }

    // The speaker value that makes our RAOP client talk to this receiver (no pairing).
    AirPlaySpeaker makeSpeaker(const std::string& id, const std::string& name) const;
    Snapshot snapshot() const;
    // Idempotent; the records stay readable afterwards.
    void stop();

    static Result<std::pair<int, std::uint16_t>> bindLoopbackTCP();
    static constexpr int kDatagramBufferBytes = 4 << 20;

    // Receives with a buffer of kDatagramBufferBytes.
    static Result<std::pair<int, std::uint16_t>> bindLoopbackUDP();
    // Largest absolute sample of one uncompressed 352-frame stereo ALAC frame at `offset`;
    // 0 when fewer than offset + 1412 bytes are there.
    static int decodeALACVerbatimPeakInt16(std::span<const std::uint8_t> buffer, std::size_t offset);

private:
    FakeRAOPServer(std::string label, Options options);

    static std::uint32_t droppedDatagrams(int fd);
    bool stopRequested() const;
    void runTCPAcceptLoop();
    void serveTCPClient(int clientFD);
    // Handles one complete request and returns its reply.
    std::string handleRequest(std::string_view header, std::string_view body);
    void runAudioLoop();
    void runCtrlLoop();
    void runTimingDrain();
    template <class Handle> void runDatagramLoop(int fd, std::size_t bufferSize, Handle&& handle);

    const std::string label_;
    const Options options_;
    std::uint16_t tcpPort_ = 0;
    std::uint16_t audioPort_ = 0;
    std::uint16_t ctrlPort_ = 0;
    std::uint16_t timingPort_ = 0;
    int tcpListenFD_ = -1;
    int audioFD_ = -1;
    int ctrlFD_ = -1;
    int timingFD_ = -1;

    mutable std::mutex lock_;
    bool shouldStop_ = false;
    std::vector<int> activeClientFDs_;
    Snapshot records_;

    std::vector<std::thread> threads_; // started by start(), joined by stop()
    bool joined_ = false; // stop() only, under stopLock_
    std::mutex stopLock_;
};

} // namespace tandrel
