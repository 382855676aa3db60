#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

using RTSPHeader = std::pair<std::string, std::string>;

// One RTSP request as the session sends it, plain or inside an encrypted frame.
struct RTSPRequest {
    std::string method;
    std::string uri;
    std::vector<RTSPHeader> headers; // sent in this order
    std::vector<std::uint8_t> body;

    // "<method> <uri> RTSP/1.0\r\nCSeq: <cseq>\r\n", one "<name>: <value>\r\n" per header in order,
    // "Content-Length: <n>\r\n" only for a non-empty body, "\r\n", the body. Nothing is escaped or
    // checked: the session builds every field itself. Numbers in plain decimal, whatever the locale.
    std::vector<std::uint8_t> serialize(int cseq) const;
};

} // namespace tandrel
