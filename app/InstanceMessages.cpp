/*
 * Carries requests and answers between two launches as texts, each behind a four-byte big-endian
 * length. The sending launch turns its options into requests, and `text` gives the wording that
 * `fromText` recognises at the other end. There `InstanceMessageReader` cuts the incoming bytes
 * into messages, whatever pieces they arrive in. Answers use the same framing: the launch takes
 * them out one at a time and `refusalIn` reads each.
 */
#include "app/InstanceMessages.h"

#include "core/StrictUTF8.h"

#include <utility>

namespace tandrel {

namespace {

constexpr std::string_view kOpenSettings = "--open-settings";
constexpr std::string_view kReplayIntro = "--replay-intro";
constexpr std::string_view kReopen = "reopen";
constexpr std::string_view kRefusedPrefix = "refused: ";

// The big-endian length at the start of a message.
std::uint32_t messageLength(const char* header)
{
    std::uint32_t length = 0;
    // Bytes 00 00 01 02 give 258. Without the unsigned cast, a byte from 0x80 up could sign-extend
    // and set all the higher bits.
    for (int index = 0; index < 4; ++index)
        length = (length << 8) | static_cast<unsigned char>(header[index]);
    return length;
}

} // namespace

std::vector<InstanceRequest> InstanceRequest::forLaunch(const LaunchOptions& options)
{
    std::vector<InstanceRequest> requests;
    for (const auto& url : options.urls)
        requests.push_back({Kind::url, url});
    if (options.openSettings)
        requests.push_back({Kind::openSettings, {}});
    if (options.replayIntro)
        requests.push_back({Kind::replayIntro, {}});
    // The list is never empty, so even a launch without options has a request to send and an
    // answer to wait for.
    if (requests.empty())
        requests.push_back({Kind::reopen, {}});
    return requests;
}

std::optional<InstanceRequest> InstanceRequest::fromText(std::string_view text)
{
    if (text == kOpenSettings)
        return InstanceRequest {Kind::openSettings, {}};
    if (text == kReplayIntro)
        return InstanceRequest {Kind::replayIntro, {}};
    if (text == kReopen)
        return InstanceRequest {Kind::reopen, {}};
    // Control characters in a URL would only reach the log and the commands as noise, or as a
    // terminal's escapes.
    if (isTandrelURL(text) && !textFault(text))
        return InstanceRequest {Kind::url, std::string(text)};
    return std::nullopt;
}

std::string InstanceRequest::text() const
{
    switch (kind) {
    case Kind::url:
        return url;
    case Kind::openSettings:
        return std::string(kOpenSettings);
    case Kind::replayIntro:
        return std::string(kReplayIntro);
    case Kind::reopen:
        break;
    }
    return std::string(kReopen);
}

std::string encodeInstanceMessage(std::string_view text)
{
    auto length = static_cast<std::uint32_t>(text.size());
    std::string bytes;
    bytes.reserve(4 + text.size());
    // Highest byte first: "reopen" is sent as 00 00 00 06, then its six letters.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    bytes.append(text);
    return bytes;
}

// An incomplete message stays in `buffer_` for the next call. Breaking a limit ends the reader:
// that call still returns the messages read before it, then one without a request, and later calls
// return nothing.
std::vector<InstanceMessage> InstanceMessageReader::feed(std::string_view bytes)
{
    std::vector<InstanceMessage> messages;
    if (failed())
        return messages;
    buffer_.append(bytes);
    std::size_t offset = 0;
    while (buffer_.size() - offset >= 4) {
        const std::uint32_t length = messageLength(buffer_.data() + offset);
        // Checked on the header alone, so an oversized body is never waited for.
        if (length > kMaxInstanceMessageBytes) {
            failure_ = "message de " + std::to_string(length) + " octets, plus que "
                + std::to_string(kMaxInstanceMessageBytes);
            messages.push_back({std::nullopt, "a message of " + std::to_string(length) + " bytes, more than "
                                    + std::to_string(kMaxInstanceMessageBytes), {}});
            buffer_.clear();
            return messages;
        }
        // `offset` still points at the header, so the next call reads this message again from its
        // start.
        if (buffer_.size() - offset - 4 < length)
            break;
        // A view into `buffer_`: whatever is kept must be copied before the buffer is cleared or
        // erased.
        std::string_view text(buffer_.data() + offset + 4, length);
        offset += 4 + length;
        // Unrecognised texts count too.
        if (++accepted_ > kMaxInstanceRequestsPerConnection) {
            failure_ = "plus de " + std::to_string(kMaxInstanceRequestsPerConnection) + " messages";
            messages.push_back(
                {std::nullopt, "more than " + std::to_string(kMaxInstanceRequestsPerConnection) + " messages", {}});
            buffer_.clear();
            return messages;
        }
        if (auto request = InstanceRequest::fromText(text))
            messages.push_back({std::move(*request), {}, {}});
        else
            messages.push_back({std::nullopt, "not a Tandrel request", std::string(text)});
    }
    buffer_.erase(0, offset);
    return messages;
}

std::string encodeInstanceAnswer(const std::optional<std::string>& refusal)
{
    return encodeInstanceMessage(refusal ? std::string(kRefusedPrefix) + *refusal : std::string(kInstanceAccepted));
}

std::string shownInstanceText(std::string_view text)
{
    constexpr std::size_t limit = 120;
    std::string shown;
    for (char c : text.substr(0, limit)) {
        auto byte = static_cast<unsigned char>(c);
        shown.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    if (text.size() > limit)
        shown += "…";
    return shown;
}

// Takes one message off the front; an incomplete one leaves `buffer` untouched, so callers append
// more bytes and try again.
std::optional<std::string> takeInstanceMessage(std::string& buffer)
{
    if (buffer.size() < 4)
        return std::nullopt;
    const std::size_t length = messageLength(buffer.data());
    if (buffer.size() - 4 < length)
        return std::nullopt;
    std::string text = buffer.substr(4, length);
    buffer.erase(0, 4 + length);
    return text;
}

// None means accepted; an unknown answer counts as a refusal.
std::optional<std::string> refusalIn(std::string_view reply)
{
    if (reply == kInstanceAccepted)
        return std::nullopt;
    if (reply.starts_with(kRefusedPrefix))
        return std::string(reply.substr(kRefusedPrefix.size()));
    return "an answer that is no answer";
}

} // namespace tandrel
