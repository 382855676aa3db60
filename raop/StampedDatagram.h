#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>
#include <optional>
#include <span>

namespace tandrel {

// A datagram read with the time the kernel took it in. A request that waited in the socket (a
// frozen process, a busy thread) is answered with when it came, not when it was read.
struct StampedDatagram {
    std::size_t size = 0;
    sockaddr_in source {};
    socklen_t sourceSize = sizeof(sockaddr_in);
    std::optional<timespec> arrival; // CLOCK_REALTIME; none when the kernel gave no stamp

    // How long ago it arrived, on CLOCK_REALTIME read now; zero without a stamp or when the clock
    // was set back since.
    std::chrono::nanoseconds age() const;

    // Asks the kernel to stamp each datagram that reaches `fd` (SO_TIMESTAMPNS); false when refused.
    static bool enableStamps(int fd);
    // One datagram without waiting, into `buffer`; nothing when none is there or the read fails.
    static std::optional<StampedDatagram> receive(int fd, std::span<std::uint8_t> buffer);
};

} // namespace tandrel
