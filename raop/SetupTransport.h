#pragma once

#include "raop/RTSPResponse.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tandrel {

// What a SETUP answer tells the session. A field is present only when the answer says something
// about it: without a Session header the session keeps its id, without a Transport header (or a
// key in it) the earlier ports stay.
struct SetupTransport {
    std::optional<std::string> sessionID; // first ";" piece of Session, "1" when there is none
    std::optional<std::uint16_t> serverPort; // 0 when the value does not read ("6000-6001")
    std::optional<std::uint16_t> controlPort;
    std::optional<std::uint16_t> timingPort;
    // A port parameter that is not exactly "<key>=<1...65535>" ("server_port==7", "control_port=70000",
    // "timing_port=0"): the answer gives no usable path, whatever the other parameters say.
    bool hasMalformedPort = false;

    // Session: split at ";" dropping empty pieces. Transport: split at ";" dropping empty pieces;
    // each piece split at "=" dropping empty parts and used only with exactly two parts; key
    // trimmed and lower-cased, value trimmed and read as a decimal UInt16 with an optional "+";
    // unknown keys ignored, a later piece wins. Never fails; see hasMalformedPort.
    static SetupTransport parse(const std::map<std::string, std::string>& headers);
    static SetupTransport parse(const RTSPResponse& response) { return parse(response.headers); }

    bool operator==(const SetupTransport&) const = default;
};

} // namespace tandrel
