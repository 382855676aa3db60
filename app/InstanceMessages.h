#pragma once

#include "app/LaunchOptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// What a second launch asks of the running instance: its URLs, its switches, or to reopen.
// On the local socket each request is a 4-byte big-endian length and that many bytes of text:
// the URL itself, "--open-settings", "--replay-intro" or "reopen".
struct InstanceRequest {
    enum class Kind { url, openSettings, replayIntro, reopen };
    Kind kind = Kind::reopen;
    std::string url; // for Kind::url

    bool operator==(const InstanceRequest&) const = default;

    // The requests of a launch that found an instance running: URLs in order, then the switches;
    // "reopen" when it carries none.
    static std::vector<InstanceRequest> forLaunch(const LaunchOptions& options);
    static std::optional<InstanceRequest> fromText(std::string_view text);
    std::string text() const;
};

inline constexpr std::size_t kMaxInstanceMessageBytes = 64 * 1024;
// More requests than any launch makes: a peer that sends more is dropped.
inline constexpr std::size_t kMaxInstanceRequestsPerConnection = 256;

std::string encodeInstanceMessage(std::string_view text);

// The running instance answers each message, in the same framing: "ok", or "refused: " and why
// (a message that names no request, one too long, one too many; the last two end the connection).
inline constexpr std::string_view kInstanceAccepted = "ok";
// A peer's text as it may appear in the log or on a terminal: printable ASCII, cut short.
std::string shownInstanceText(std::string_view text);
// Takes the first whole message out of `buffer`; none while it is incomplete.
std::optional<std::string> takeInstanceMessage(std::string& buffer);
// Why the reply refuses its message; none when it accepts it.
std::optional<std::string> refusalIn(std::string_view reply);

// Cuts a connection's bytes into requests and answers each message. A message longer than
// kMaxInstanceMessageBytes, or one request too many, ends the connection (failed()); a message
// that names no request is skipped and reported in rejected(). URLs must be strict UTF-8.
class InstanceMessageReader {
public:
    // Takes the bytes that arrived; returns the requests they completed.
    std::vector<InstanceRequest> feed(std::string_view bytes);
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // Texts of the messages that named no request since the last call, for the log.
    std::vector<std::string> takeRejected();
    // True when no partial message is waiting.
    bool atMessageBoundary() const { return buffer_.empty(); }
    // The encoded answers to the messages read since the last call, in order.
    std::string takeReplies();

private:
    void refuse(const std::string& why);

    std::string buffer_;
    std::string replies_;
    std::size_t accepted_ = 0;
    std::string failure_;
    std::vector<std::string> rejected_;
};

} // namespace tandrel
