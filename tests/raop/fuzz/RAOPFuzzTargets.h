#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tandrel::fuzz {

// What a receiver's answer does to the RTSP response units: the header-line parser on the raw
// bytes, and the assembler in both modes with the bytes cut into chunks whose sizes the input's
// first byte chooses. Returns an empty text when every invariant held, else what broke (the
// fuzzer traps on it, the corpus test reports it).
std::string checkRTSPResponseInput(std::span<const std::uint8_t> data);

// The SETUP answer's Session and Transport values (the input split at its first line feed)
// through SetupTransport, directly and inside a whole assembled answer.
std::string checkSetupTransportInput(std::span<const std::uint8_t> data);

} // namespace tandrel::fuzz
