#include "app/InstanceMessages.h"

#include <utility>

namespace tandrel {

namespace {

constexpr std::string_view kOpenSettings = "--open-settings";
constexpr std::string_view kReplayIntro = "--replay-intro";
constexpr std::string_view kReopen = "reopen";

bool isValidUTF8(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || index + length > text.size())
            return false;
        for (std::size_t next = 1; next < length; ++next) {
            if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80)
                return false;
        }
        index += length;
    }
    return true;
}

// Control characters in a URL would only reach the log and the commands as noise.
bool hasControlCharacters(std::string_view text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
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
    if (isTandrelURL(text) && isValidUTF8(text) && !hasControlCharacters(text))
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
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    bytes.append(text);
    return bytes;
}

std::vector<InstanceRequest> InstanceMessageReader::feed(std::string_view bytes)
{
    std::vector<InstanceRequest> requests;
    if (failed())
        return requests;
    buffer_.append(bytes);
    std::size_t offset = 0;
    while (buffer_.size() - offset >= 4) {
        std::uint32_t length = 0;
        for (int index = 0; index < 4; ++index)
            length = (length << 8) | static_cast<unsigned char>(buffer_[offset + static_cast<std::size_t>(index)]);
        if (length > kMaxInstanceMessageBytes) {
            failure_ = "message de " + std::to_string(length) + " octets, plus que "
                + std::to_string(kMaxInstanceMessageBytes);
            buffer_.clear();
            return requests;
        }
        if (buffer_.size() - offset - 4 < length)
            break;
        std::string_view text(buffer_.data() + offset + 4, length);
        offset += 4 + length;
        if (++accepted_ > kMaxInstanceRequestsPerConnection) {
            failure_ = "plus de " + std::to_string(kMaxInstanceRequestsPerConnection) + " messages";
            buffer_.clear();
            return requests;
        }
        if (auto request = InstanceRequest::fromText(text))
            requests.push_back(std::move(*request));
        else
            rejected_.emplace_back(text);
    }
    buffer_.erase(0, offset);
    return requests;
}

std::vector<std::string> InstanceMessageReader::takeRejected()
{
    return std::exchange(rejected_, {});
}

} // namespace tandrel
