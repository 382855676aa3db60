#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace tandrel::testing {

// Plays a clip on a sink of the private server, handed to the server whole before its first frame
// plays: the stream is created corked, with a buffer and a start threshold as long as the clip, the
// clip is written in one piece, and only then is the stream uncorked. Every frame is in the server
// before the sink takes one, so no load on this machine can make the stream run dry inside the
// clip (a player fed from a callback can, and then plays the rest late). A clip longer than the
// server's largest stream buffer (4 MiB) is refused.
class WholeClipPlayer {
public:
    // `clip`: interleaved float at `rate` with `channels`; `sink` by name. The clip is copied to the
    // server here.
    WholeClipPlayer(std::span<const float> clip, std::uint32_t rate, std::uint8_t channels, const std::string& sink);
    ~WholeClipPlayer();
    WholeClipPlayer(const WholeClipPlayer&) = delete;
    WholeClipPlayer& operator=(const WholeClipPlayer&) = delete;

    // Empty once the whole clip waits in the server; else why it does not.
    const std::string& error() const { return error_; }

    // Calls `beforeStart`, uncorks the stream and waits until the server has played the clip to
    // its end (`limit` at most). Whether it did; why not in error().
    bool play(const std::function<void()>& beforeStart, std::chrono::milliseconds limit);

private:
    void fail(const std::string& what); // the first failure is kept
    // Waits on the mainloop (locked) until `done` holds or `limit` passes; whether it held.
    bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string error_;
};

} // namespace tandrel::testing
