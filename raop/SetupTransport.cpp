#include "raop/SetupTransport.h"

#include "raop/RTSPText.h"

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
            const auto parts = RTSPText::splitDroppingEmpty(piece, '=');
            if (parts.size() != 2)
                continue;
            const std::string key = RTSPText::lowerASCII(RTSPText::trimBlanks(parts[0]));
            const std::uint16_t port
                = RTSPText::parseDecimal<std::uint16_t>(RTSPText::trimBlanks(parts[1])).value_or(0);
            if (key == "server_port")
                result.serverPort = port;
            else if (key == "control_port")
                result.controlPort = port;
            else if (key == "timing_port")
                result.timingPort = port;
        }
    }
    return result;
}

} // namespace tandrel
