/*
 * Collects received bytes until a blank line closes the header, then reads the status, headers and
 * body length from it once, and at the end hands the whole message over. append goes through
 * findHeaderEnd until the header is found; after that it only stores bytes, and missingBodyBytes
 * tells the caller how many are still to come. A failure is kept and returned by every later
 * append. take moves the parsed parts out, so it is good for one call per message.
 */
#include "raop/RTSPResponse.h"

#include "raop/RAOPSessionError.h"
#include "core/AsciiCase.h"
#include "raop/RTSPText.h"

#include <algorithm>
#include <cerrno>
#include <unicode/unistr.h>

namespace tandrel {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

} // namespace

// The trip through UTF-16 does the repair: ICU puts U+FFFD where the input is not valid UTF-8.
// That character takes three bytes when written back, so the text can be longer than the input and
// offsets in one do not fit the other.
std::string decodeRTSPText(std::span<const std::uint8_t> bytes)
{
    const auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size())));
    std::string text;
    return unicode.toUTF8String(text);
}

std::optional<std::string> RTSPResponse::header(std::string_view lowerCaseName) const
{
    auto found = headers.find(std::string(lowerCaseName));
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

std::pair<int, std::map<std::string, std::string>> parseRTSPHeaderLines(std::span<const std::uint8_t> headerBytes)
{
    const std::string text = decodeRTSPText(headerBytes);
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    for (;;) {
        auto end = rest.find("\r\n");
        // The piece after the last line break is kept even when empty, so lines has at least one
        // element and lines.front() below is valid for an empty header.
        if (end == std::string_view::npos) {
            lines.push_back(rest);
            break;
        }
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 2);
    }

    int status = 0;
    const auto words = RTSPText::splitDroppingEmpty(lines.front(), ' ');
    // "RTSP/1.0 200 OK" gives 200; a request line such as "OPTIONS * RTSP/1.0" gives 0, because
    // its second word is not a number.
    if (words.size() >= 2)
        status = RTSPText::parseDecimal<int>(words[1]).value_or(0);

    std::map<std::string, std::string> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        headers[asciiLowercased(RTSPText::trimBlanks(lines[i].substr(0, colon)))]
            = std::string(RTSPText::trimBlanks(lines[i].substr(colon + 1)));
    }
    return { status, std::move(headers) };
}

std::optional<long long> parseRTSPContentLength(const std::map<std::string, std::string>& headers)
{
    auto found = headers.find("content-length");
    if (found == headers.end())
        return 0;
    return RTSPText::parseDecimal<long long>(found->second);
}

Status RTSPResponseAssembler::append(std::span<const std::uint8_t> bytes)
{
    if (failure_)
        return *failure_;
    // A blank line may be split over two calls, so the search backs up three bytes, one less than
    // its length. With 100 bytes held it starts at 97 and finds "\r\n\r" from before plus the "\n"
    // arriving now.
    const std::size_t searchFrom
        = buffer_.size() >= kHeaderEnd.size() - 1 ? buffer_.size() - (kHeaderEnd.size() - 1) : 0;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (headerEnd_)
        return {};
    return findHeaderEnd(searchFrom);
}

Status RTSPResponseAssembler::findHeaderEnd(std::size_t searchFrom)
{
    const auto found = std::search(
        buffer_.begin() + static_cast<std::ptrdiff_t>(searchFrom), buffer_.end(), kHeaderEnd.begin(), kHeaderEnd.end());
    const auto headerSize = static_cast<std::size_t>(found - buffer_.begin());
    // With 16387 bytes held, one more "\n" could still close a header of exactly 16384 bytes; at
    // 16388 it no longer can.
    if (found == buffer_.end()) {
        // Even a blank line arriving next would end a header over the bound.
        if (buffer_.size() >= kMaxHeaderBytes + kHeaderEnd.size())
            failure_ = makeRAOPSessionError("Malformed RTSP header");
        return failure_ ? Status(*failure_) : Status();
    }
    // A large append can bring the blank line together with too many bytes before it, so a header
    // that was found is measured as well.
    if (headerSize > kMaxHeaderBytes) {
        failure_ = makeRAOPSessionError("Malformed RTSP header");
        return *failure_;
    }

    auto [status, headers] = parseRTSPHeaderLines(std::span(buffer_).first(headerSize));
    const auto announced = parseRTSPContentLength(headers);
    // This must come before the cast to size_t below, where -1 would turn into an enormous length.
    if (!announced || *announced < 0) {
        failure_ = makeRAOPSessionError("Malformed RTSP header");
        return *failure_;
    }
    if (*announced > static_cast<long long>(kMaxBodyBytes)) {
        failure_ = makeRAOPSessionError("RTSP TCP read error (errno=" + std::to_string(EMSGSIZE) + ")");
        return *failure_;
    }
    statusCode_ = status;
    headers_ = std::move(headers);
    // Searches for a single line break. A header of one line has none in this range; the search
    // then returns the end of the range and the whole header is the start line.
    const auto lineEnd = std::search(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(headerSize),
        kHeaderEnd.begin(), kHeaderEnd.begin() + 2);
    startLine_ = decodeRTSPText(std::span(buffer_.data(), static_cast<std::size_t>(lineEnd - buffer_.begin())));
    contentLength_ = static_cast<std::size_t>(*announced);
    headerEnd_ = headerSize + kHeaderEnd.size();
    return {};
}

std::size_t RTSPResponseAssembler::missingBodyBytes() const
{
    if (!headerEnd_)
        return 0;
    const std::size_t received = buffer_.size() - *headerEnd_;
    return received >= contentLength_ ? 0 : contentLength_ - received;
}

RTSPResponse RTSPResponseAssembler::take()
{
    RTSPResponse response;
    response.statusCode = statusCode_;
    response.headers = std::move(headers_);
    // The words are views into startLine_, so they must be used before it is moved into the
    // response.
    const auto words = RTSPText::splitDroppingEmpty(startLine_, ' ');
    response.isReceiverRequest
        = words.size() == 3 && words[2].starts_with("RTSP/") && !words[0].starts_with("RTSP/");
    response.startLine = std::move(startLine_);
    if (headerEnd_) {
        auto bodyBegin = buffer_.begin() + static_cast<std::ptrdiff_t>(*headerEnd_);
        auto bodyEnd = buffer_.end();
        if (mode_ == Mode::encrypted && static_cast<std::size_t>(bodyEnd - bodyBegin) > contentLength_)
            bodyEnd = bodyBegin + static_cast<std::ptrdiff_t>(contentLength_);
        response.body.assign(bodyBegin, bodyEnd);
    }
    return response;
}

} // namespace tandrel
