#pragma once

#include "platform/process/ProcfsProcessTable.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace tandrel {

// The records of the live processes, kept from one look to the next, so that a look at an
// unchanged process table costs one listing of procfs and no process's files. A process's files
// are read when its pid is new; when its folder was made anew (the pid may have been reused: the
// start time in its stat decides whether it is another process); and again at each look while
// it is young, because a fresh fork may not have run its exec yet when it is first read.
// Not thread-safe: the owner serialises looks.
class ProcessRecordCache {
public:
    // A process read at this age or older is settled: its executable is taken as final.
    static constexpr std::chrono::seconds kSettleAge { 2 };

    explicit ProcessRecordCache(std::filesystem::path root = "/proc");

    // Every live process whose record could be read, by pid.
    const std::map<std::int32_t, ProcessInfo>& look();

    // How many times a process's files were read (a record or a start time), since creation.
    std::uint64_t fileReads() const { return fileReads_; }

private:
    struct Stamp {
        std::uint64_t inode = 0;
        bool settled = false;
    };

    bool isSettled(const ProcessInfo& info) const;

    const ProcfsProcessTable table_;
    const long ticksPerSecond_;
    std::map<std::int32_t, ProcessInfo> records_;
    std::map<std::int32_t, Stamp> stamps_;
    std::uint64_t fileReads_ = 0;
};

} // namespace tandrel
