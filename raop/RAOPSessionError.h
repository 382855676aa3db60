#pragma once

#include "core/Error.h"

#include <string>
#include <string_view>

namespace tandrel {

inline constexpr std::string_view kRAOPSessionErrorDomain = "RAOPSession";

// Errors of the session and of its RTSP units: code -1 and the message; the system error number
// for UDP sockets.
inline Error makeRAOPSessionError(std::string message, int code = -1)
{
    return Error { std::string(kRAOPSessionErrorDomain), code, std::move(message) };
}

} // namespace tandrel
