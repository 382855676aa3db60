/*
 * Writes a request into one byte buffer in wire order, start line and CSeq first, then the stored
 * headers, the body length, the blank line and the unchanged body, with the sequence number passed
 * per call so that the request itself stays constant.
 */
#include "raop/RTSPRequest.h"

#include <charconv>
#include <string_view>

namespace tandrel {

namespace {

void append(std::vector<std::uint8_t>& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// std::to_chars never consults the locale: a Qt application may have changed LC_NUMERIC.
void appendNumber(std::vector<std::uint8_t>& out, long long value)
{
    // 24 characters hold any 64-bit value, whose longest decimal form is 20 characters with its
    // sign, so the conversion cannot run out of room and error needs no check.
    char digits[24];
    auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
    append(out, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

} // namespace

std::vector<std::uint8_t> RTSPRequest::serialize(int cseq) const
{
    std::vector<std::uint8_t> out;
    out.reserve(128 + body.size());
    append(out, method);
    append(out, " ");
    append(out, uri);
    append(out, " RTSP/1.0\r\nCSeq: ");
    appendNumber(out, cseq);
    append(out, "\r\n");
    for (const auto& [name, value] : headers) {
        append(out, name);
        append(out, ": ");
        append(out, value);
        append(out, "\r\n");
    }
    if (!body.empty()) {
        append(out, "Content-Length: ");
        appendNumber(out, static_cast<long long>(body.size()));
        append(out, "\r\n");
    }
    append(out, "\r\n");
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace tandrel
