#pragma once

#include "core/Result.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel {

// One receiver answer, plain or decrypted.
struct RTSPResponse {
    int statusCode = 0; // second word of the status line; 0 when absent or not a number
    std::map<std::string, std::string> headers; // names trimmed and lower-cased, values trimmed; last wins
    std::vector<std::uint8_t> body;
    std::string startLine; // "RTSP/1.0 200 OK", or a request line
    // The message is the receiver's own request ("<method> <uri> RTSP/1.0"), not an answer.
    bool isReceiverRequest = false;

    // The value of a header by its lower-case name.
    std::optional<std::string> header(std::string_view lowerCaseName) const;

    bool operator==(const RTSPResponse&) const = default;
};

// Bytes from the network as text: invalid UTF-8 becomes U+FFFD.
std::string decodeRTSPText(std::span<const std::uint8_t> bytes);

// Status line and header lines of an answer (the bytes before the blank line). Never fails: bytes
// that are not UTF-8 are read as U+FFFD, a status that does not read is 0, lines without a colon
// are skipped.
std::pair<int, std::map<std::string, std::string>> parseRTSPHeaderLines(std::span<const std::uint8_t> headerBytes);

// The "content-length" header as a decimal number with an optional sign; absent: 0; a value that
// does not read: nothing. Negative values come back negative: the caller decides what they mean.
std::optional<long long> parseRTSPContentLength(const std::map<std::string, std::string>& headers);

// Assembles one answer from the bytes a receiver sends, whatever their chunking (one byte per
// receive on the plain path, decrypted frames on the encrypted one), within fixed bounds so that a
// hostile receiver cannot make the session buffer without limit.
//
// - plain: the body is the rest after the blank line completed to Content-Length and never cut;
// - encrypted: the body is cut to Content-Length, further bytes are dropped.
//
// Errors (domain "RAOPSession", code -1): a header that has no blank line within kMaxHeaderBytes,
// or a Content-Length that is negative or does not read, is "Malformed RTSP header" (its bytes
// would otherwise prefix the next answer); a Content-Length over kMaxBodyBytes is "RTSP TCP read
// error (errno=<EMSGSIZE>)". Not thread-safe; one per exchange.
class RTSPResponseAssembler {
public:
    enum class Mode { plain, encrypted };
    static constexpr std::size_t kMaxHeaderBytes = 16384;
    static constexpr std::size_t kMaxBodyBytes = 1048576;

    explicit RTSPResponseAssembler(Mode mode)
        : mode_(mode)
    {
    }

    // Adds received bytes. After an error the assembler accepts nothing more.
    Status append(std::span<const std::uint8_t> bytes);

    bool hasHeader() const { return headerEnd_.has_value(); }
    // Body bytes still missing; 0 before the header is complete.
    std::size_t missingBodyBytes() const;
    bool isComplete() const { return hasHeader() && missingBodyBytes() == 0; }

    // The answer, once complete.
    RTSPResponse take();

private:
    Status findHeaderEnd(std::size_t searchFrom);

    Mode mode_;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::size_t> headerEnd_; // offset of the first byte after "\r\n\r\n"
    int statusCode_ = 0;
    std::string startLine_;
    std::map<std::string, std::string> headers_;
    std::size_t contentLength_ = 0;
    std::optional<Error> failure_;
};

} // namespace tandrel
