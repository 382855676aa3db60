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

// The running instance answers each message, in the same framing and in the order of the
// messages: "ok" once the request has been carried out, or "refused: " and why (a message that
// names no request, one too long, one too many, the last two ending the connection; or a request
// the instance could not carry out, such as an unknown command). A launch of an older version,
// which answered "ok" on receipt, is understood the same way.
inline constexpr std::string_view kInstanceAccepted = "ok";
// The encoded answer: "ok" without a refusal.
std::string encodeInstanceAnswer(const std::optional<std::string>& refusal);
// A peer's text as it may appear in the log or on a terminal: printable ASCII, cut short.
std::string shownInstanceText(std::string_view text);
// Takes the first whole message out of `buffer`; none while it is incomplete.
std::optional<std::string> takeInstanceMessage(std::string& buffer);
// Why the reply refuses its message; none when it accepts it.
std::optional<std::string> refusalIn(std::string_view reply);

// One message as the reader cut it: the request it names, or why it is refused.
struct InstanceMessage {
    std::optional<InstanceRequest> request;
    std::string refusal; // when there is no request
    std::string text;    // what a message that names no request said, for the log
};

// Cuts a connection's bytes into messages. A message longer than kMaxInstanceMessageBytes, or one
// request too many, ends the connection (failed()) with a last refused message; a message that
// names no request is refused and the next ones read. URLs must be strict UTF-8 without control
// characters.
class InstanceMessageReader {
public:
    // Takes the bytes that arrived; returns the messages they completed, in order.
    std::vector<InstanceMessage> feed(std::string_view bytes);
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // True when no partial message is waiting.
    bool atMessageBoundary() const { return buffer_.empty(); }

private:
    std::string buffer_;
    std::size_t accepted_ = 0;
    std::string failure_;
};

} // namespace tandrel
