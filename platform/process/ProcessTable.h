#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tandrel {

// One process of the kernel's process table.
struct ProcessInfo {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    uid_t uid = 0;
    // The kernel's short command name (at most 15 characters, may hold blanks and parentheses).
    std::string name;
    // Absolute path of the running executable; empty when the kernel does not tell us
    // (kernel threads, processes of other users).
    std::string executablePath;
    // Clock ticks since boot at which the process started; with the pid it names one process
    // even after the pid has been reused.
    std::uint64_t startTime = 0;

    bool operator==(const ProcessInfo&) const = default;
};

// The kernel's process table. Any thread: implementations keep no mutable state unguarded.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Every process alive at the time of the call, in ascending pid order.
    virtual std::vector<std::int32_t> pids() const = 0;
    // The process record, or none when the process does not exist (any more).
    virtual std::optional<ProcessInfo> info(std::int32_t pid) const = 0;
    // The parent's pid, or 0 when the process does not exist or its record cannot be read.
    virtual std::int32_t parentPid(std::int32_t pid) const = 0;
};

} // namespace tandrel
