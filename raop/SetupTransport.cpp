/*
 * Reads the session id and the ports of a SETUP answer from headers whose names must already be in
 * lower case, as parseRTSPHeaderLines delivers them.
 */
#include "raop/SetupTransport.h"

#include "core/AsciiCase.h"
#include "raop/RTSPText.h"

#include <algorithm>

namespace tandrel {

SetupTransport SetupTransport::parse(const std::map<std::string, std::string>& headers)
{
    SetupTransport result;
    if (auto session = headers.find("session"); session != headers.end()) {
        const auto pieces = RTSPText::splitDroppingEmpty(session->second, ';');
        result.sessionID = pieces.empty() ? std::string("1") : std::string(pieces.front());
    }
    if (auto transport = headers.find("transport"); transport != headers.end()) {
        for (auto piece : RTSPText::splitDroppingEmpty(transport->second, ';')) {
            const std::string key = asciiLowercased(RTSPText::trimBlanks(piece.substr(0, piece.find('='))));
            // port stays null for an unknown key, and both uses below test it, so such a piece
            // neither sets a port nor marks the answer malformed.
            std::optional<std::uint16_t>* port = key == "server_port" ? &result.serverPort
                : key == "control_port"                             ? &result.controlPort
                : key == "timing_port"                              ? &result.timingPort
                                                                    : nullptr;
            const auto parts = RTSPText::splitDroppingEmpty(piece, '=');
            const auto value = parts.size() == 2
                ? RTSPText::parseDecimal<std::uint16_t>(RTSPText::trimBlanks(parts[1]))
                : std::nullopt;
            // The "=" signs are counted because splitting drops empty parts: "server_port==7"
            // still gives two parts and stores 7, but its count of 2 marks the answer malformed.
            // The mark is never cleared, so a good piece that follows replaces the port and leaves
            // the answer malformed.
            if (port && (std::count(piece.begin(), piece.end(), '=') != 1 || value.value_or(0) == 0))
                result.hasMalformedPort = true;
            if (parts.size() == 2 && port)
                *port = value.value_or(0);
        }
    }
    return result;
}

} // namespace tandrel
