#pragma once

#include "platform/process/ProcessTable.h"

#include <atomic>
#include <map>
#include <mutex>

namespace tandrel {

// A process table that a test writes. Any thread. Counts the reads of a process's record (its own
// or its parent's), and the parent look-ups alone, so that a test can tell whether a resolution
// walked the process tree at all and whether a process was read again.
class ScriptedProcessTable final : public ProcessTable {
public:
    void add(ProcessInfo process);
    void remove(std::int32_t pid);
    void clear();

    std::vector<std::int32_t> pids() const override;
    std::optional<ProcessInfo> info(std::int32_t pid) const override;
    std::int32_t parentPid(std::int32_t pid) const override;

    std::size_t parentLookupCount() const { return parentLookups_.load(); }
    // info() and parentPid() calls together: each reads a process's files on a real table.
    std::size_t recordReadCount() const { return recordReads_.load(); }

private:
    mutable std::mutex lock_;
    std::map<std::int32_t, ProcessInfo> processes_;
    mutable std::atomic<std::size_t> parentLookups_ { 0 };
    mutable std::atomic<std::size_t> recordReads_ { 0 };
};

} // namespace tandrel
