#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

typedef struct sd_bus sd_bus;

namespace tandrel {

// The sound server's own way to real time: the RealtimeKit daemon (org.freedesktop.RealtimeKit1
// on the system bus) raises a thread of an unprivileged process, within its limits.
//
// Threads: a bus thread's, with its connection (see BusThread); every call waits for its reply.
class RealtimeKit {
public:
    struct Limits {
        std::int32_t maxRealtimePriority = 0;
        std::int32_t minNiceLevel = 0;
        std::int64_t rtTimeUSecMax = 0;
    };

    // The daemon's limits; none when it does not answer (not installed, no system bus).
    static std::optional<Limits> limits(sd_bus* bus);
    // An empty text on success, else why not.
    static std::string makeThreadRealtime(sd_bus* bus, pid_t tid, std::uint32_t priority);
    static std::string makeThreadHighPriority(sd_bus* bus, pid_t tid, std::int32_t nice);
};

} // namespace tandrel
