#pragma once

#include "raop/RTSPFrameCipher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::test {

using Bytes = std::vector<std::uint8_t>;
using Header = std::pair<std::string, std::string>;

// One request as the receiver read it (the plaintext of a frame on an encrypted connection).
struct RecordedRequest {
    int connection = 0; // 0 for the first accepted connection, then 1, ...
    bool encrypted = false;
    std::string method;
    std::string uri;
    std::vector<Header> headers; // in the order sent, names as sent
    Bytes body;
    Bytes raw; // the whole request: request line, headers, blank line, body
    std::chrono::steady_clock::time_point arrival; // when its last byte was read
    // When its answer began to go out (after any hold or delay); none while it has not, or when
    // it gets none. The client's next exchange begins after this.
    std::optional<std::chrono::steady_clock::time_point> answered;

    // First header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    std::string rawText() const { return std::string(raw.begin(), raw.end()); }
};

// What the receiver does with one request of a method.
struct ScriptedAnswer {
    enum class Action {
        answer, // status, headers, body after `delay`
        noAnswer, // read the request, say nothing
        close, // close the connection instead of answering
        raw, // write `rawBytes` as they are (unframed even on an encrypted connection)
    };
    Action action = Action::answer;
    int status = 200;
    std::optional<std::vector<Header>> headers; // replaces the method's default headers when set
    std::optional<Bytes> body; // replaces the default body when set
    std::chrono::milliseconds delay { 0 };
    Bytes rawBytes;
    // Raw bytes go out one at a time with this pause between them (0: all at once), as a hostile
    // receiver holds an exchange open.
    std::chrono::milliseconds trickle { 0 };
    bool closeAfterwards = false; // close the connection once the answer or raw bytes are out
    // Encrypted answers: cut the answer at these offsets into several frames.
    std::vector<std::size_t> frameSplits;

    static ScriptedAnswer withStatus(int status)
    {
        ScriptedAnswer answer;
        answer.status = status;
        return answer;
    }
    static ScriptedAnswer noAnswer()
    {
        ScriptedAnswer answer;
        answer.action = Action::noAnswer;
        return answer;
    }
    static ScriptedAnswer closeConnection()
    {
        ScriptedAnswer answer;
        answer.action = Action::close;
        return answer;
    }
    static ScriptedAnswer rawBytesThenMaybeClose(Bytes bytes, bool closeAfterwards)
    {
        ScriptedAnswer answer;
        answer.action = Action::raw;
        answer.rawBytes = std::move(bytes);
        answer.closeAfterwards = closeAfterwards;
        return answer;
    }
    static ScriptedAnswer rawText(std::string_view text, bool closeAfterwards = false)
    {
        return rawBytesThenMaybeClose(Bytes(text.begin(), text.end()), closeAfterwards);
    }
    static ScriptedAnswer trickled(Bytes bytes, std::chrono::milliseconds pause)
    {
        ScriptedAnswer answer = rawBytesThenMaybeClose(std::move(bytes), false);
        answer.trickle = pause;
        return answer;
    }
};

// A UDP datagram the receiver got, with the time it arrived.
struct ReceivedDatagram {
    Bytes bytes;
    std::chrono::steady_clock::time_point arrival;
};

// An in-process AirPlay receiver for tests, on a loopback address other than 127.0.0.1 (which
// counts as this machine): an RTSP server with answers scripted per method, optionally paired
// (transient pair-setup by PairSetupServer, then encrypted frames), and the receiver's three UDP
// ports. It records every request and datagram and drives the session's timing and control
// listeners from the other side.
//
// Threads: one server thread (accept, requests, answers) and one UDP thread of its own, both
// named "FakeReceiver". Every
// public method may be called from any thread; recordings are read as copies.
class FakeRAOPReceiver {
public:
    enum class Mode {
        plain, // pair-setup POSTs are answered 404 unless scripted
        paired, // pair-setup runs; requests after it arrive encrypted
    };

    // What the UDP ports do with a datagram.
    enum class Datagrams {
        record, // kept with its arrival time (the accessors below)
        count, // only counted, ports drained every 500 ms: no allocation, two wake-ups a second
    };

    explicit FakeRAOPReceiver(
        Mode mode = Mode::plain, std::string address = "127.0.0.2", Datagrams datagrams = Datagrams::record);
    ~FakeRAOPReceiver();
    FakeRAOPReceiver(const FakeRAOPReceiver&) = delete;
    FakeRAOPReceiver& operator=(const FakeRAOPReceiver&) = delete;

    const std::string& address() const { return address_; }
    std::uint16_t rtspPort() const { return rtspPort_; }
    std::uint16_t audioPort() const { return audioPort_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::uint16_t timingPort() const { return timingPort_; }

    // Queues an answer for the next request of `method` ("POST" for both pair-setup messages, in
    // order); requests without a queued answer get the default one.
    void script(const std::string& method, ScriptedAnswer answer);
    // Session header value of the default SETUP answer.
    void setSessionHeader(std::string value);
    // The PIN the paired mode expects (another than the client's makes M4 carry an error).
    void setPairingPIN(std::string pin);
    // As a stock receiver: ANNOUNCE is answered 453 while a session is held, from its SETUP
    // until `releaseTime` after its TEARDOWN is answered or its connection closed.
    void refuseAnnounceWhileHoldingASession(std::chrono::milliseconds releaseTime);

    // Holds the answer to every request of `method` from now on until releaseHeldAnswers (or the
    // receiver's end), so that a test acts while that exchange is under way. The server thread
    // waits with it: nothing else on this receiver is read or answered meanwhile.
    void holdAnswers(const std::string& method);
    void releaseHeldAnswers();
    // Requests whose answer is held now.
    std::size_t heldRequests() const;

    std::vector<RecordedRequest> requests() const;
    std::vector<std::string> methods() const;
    // Waits until at least `count` requests arrived; false at the deadline.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits for any condition; the predicate may call the accessors above and is checked again on
    // every recording.
    bool waitUntil(
        const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::size_t acceptedConnections() const;
    // Accepted connections that neither side has closed yet.
    std::size_t openConnections() const;
    // The connection of the latest request saw the client close it.
    bool connectionClosedByPeer() const;
    // What went wrong on the receiver's side (a frame it could not open, ...); empty when all was well.
    std::vector<std::string> failures() const;

    // Pushes to the connection of the latest request: an unsolicited request text (sealed as one frame when the
    // connection is encrypted), raw bytes, or an orderly close.
    void pushRequest(const std::string& text);
    void pushRawBytes(const Bytes& bytes);
    void closeConnection();
    // Resets the connection (RST instead of an orderly close).
    void resetConnection();
    // Stops accepting: later connects are refused.
    void stopListening();
    // Closes the audio port, so that the session's packets meet a closed port.
    void closeAudioPort();

    std::vector<ReceivedDatagram> audioPackets() const;
    // Returns once every datagram that reached the audio port before the call has been taken in:
    // an empty datagram (never an RTP packet) sent to the port leaves its queue after them. False
    // at the deadline (a closed port).
    bool drainAudioPort(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Datagrams that arrived on the audio and control ports, recorded or counted.
    std::uint64_t audioPacketCount() const { return audioCount_.load(); }
    std::uint64_t controlPacketCount() const { return controlCount_.load(); }
    std::vector<ReceivedDatagram> controlPackets() const; // sync packets and resent packets
    std::vector<ReceivedDatagram> timingReplies() const;

    // Datagrams to the client's ports announced in SETUP (client address: the RTSP peer's).
    void sendTimingRequest(std::uint16_t seq, std::uint64_t transmitTimestamp);
    void sendRawTiming(const Bytes& datagram);
    void sendRetransmitRequest(std::uint16_t firstSeq, std::uint16_t count);
    void sendRawControl(const Bytes& datagram);

private:
    struct Connection;

    Connection* activeConnection() const; // under lock_
    bool waitLocked(
        const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void notifyChanged(); // under lock_
    void releaseSessionLocked(Connection& connection);
    bool isBusyLocked() const;
    void fail(Connection& connection, std::string failure);
    void serverLoop();
    void udpLoop();
    void countingUDPLoop();
    void serveReadable(Connection& connection);
    bool handleRequest(Connection& connection, const RecordedRequest& request);
    void stampAnswer(std::size_t recorded); // under lock_
    void writeAnswer(Connection& connection, const RecordedRequest& request, const ScriptedAnswer& answer);
    ScriptedAnswer defaultAnswer(Connection& connection, const RecordedRequest& request);
    void writeToConnection(Connection& connection, const Bytes& bytes, const std::vector<std::size_t>& splits);
    void sendToClient(int fd, std::uint16_t port, const Bytes& datagram);
    bool sleepUnlessStopping(std::chrono::milliseconds delay);

    const Mode mode_;
    const Datagrams datagrams_;
    std::atomic<std::uint64_t> audioCount_ { 0 };
    std::atomic<std::uint64_t> controlCount_ { 0 };
    std::uint64_t audioDrains_ = 0; // empty datagrams taken from the audio port; under lock_
    const std::string address_;
    int listenFD_ = -1;
    int audioFD_ = -1;
    int controlFD_ = -1;
    int timingFD_ = -1;
    int serverWakeFD_ = -1;
    int udpWakeFD_ = -1;
    std::uint16_t rtspPort_ = 0;
    std::uint16_t audioPort_ = 0;
    std::uint16_t controlPort_ = 0;
    std::uint16_t timingPort_ = 0;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::uint64_t events_ = 0; // counts notifications, so that waitUntil misses none
    bool stopping_ = false;
    bool listening_ = true;
    bool audioOpen_ = true;
    std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
    std::string sessionHeader_ = "DEADBEEF;timeout=60";
    std::string pairingPIN_;
    std::optional<std::string> heldMethod_;
    std::size_t heldRequests_ = 0;
    std::optional<std::chrono::milliseconds> sessionReleaseTime_; // refuses ANNOUNCE while holding one
    std::chrono::steady_clock::time_point sessionReleasedAt_ {};
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> failures_;
    std::vector<ReceivedDatagram> audioPackets_;
    std::vector<ReceivedDatagram> controlPackets_;
    std::vector<ReceivedDatagram> timingReplies_;
    std::string clientAddress_;
    std::uint16_t clientControlPort_ = 0;
    std::uint16_t clientTimingPort_ = 0;

    std::thread serverThread_;
    std::thread udpThread_;
};

} // namespace tandrel::test
