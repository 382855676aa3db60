/*
 * Builds a new pid-to-record map at each look, moving over the records that still hold and reading
 * procfs for the others. A settled record with an unchanged inode costs no read; a changed inode
 * costs one stat read to compare start times. Pids gone from the listing are simply not carried
 * over. records_ and stamps_ are replaced together and hold the same pids, which stamps_.at()
 * relies on.
 */
#include "platform/process/ProcessRecordCache.h"

#include <ctime>
#include <unistd.h>

namespace tandrel {

ProcessRecordCache::ProcessRecordCache(std::filesystem::path root)
    : table_(std::move(root))
    , ticksPerSecond_(::sysconf(_SC_CLK_TCK))
{
}

bool ProcessRecordCache::isSettled(const ProcessInfo& info) const
{
    timespec now {};
    // Without a tick rate or a clock no age can be told; the record then counts as settled and is
    // not read anew at each look.
    if (ticksPerSecond_ <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return true;
    // With 100 ticks a second, startTime 12345 is 123.45 s after boot: at 125 s the process is
    // 1.55 s old and still young, at 126 s it is settled.
    const auto sinceBoot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(double(info.startTime) / double(ticksPerSecond_)));
    return sinceBoot - started >= kSettleAge;
}

const std::map<std::int32_t, ProcessInfo>& ProcessRecordCache::look()
{
    std::map<std::int32_t, ProcessInfo> records;
    std::map<std::int32_t, Stamp> stamps;
    for (const auto& entry : table_.entries()) {
        auto known = records_.find(entry.pid);
        if (known != records_.end()) {
            Stamp stamp = stamps_.at(entry.pid);
            bool same = stamp.inode == entry.inode;
            if (!same) {
                ++fileReads_;
                auto stat = table_.statRecord(entry.pid);
                same = stat && stat->startTime == known->second.startTime;
                // Same process in a remade folder: noting the new inode spares the next look this
                // stat read.
                stamp.inode = entry.inode;
            }
            if (same && stamp.settled) {
                records.insert(records_.extract(known));
                stamps.emplace(entry.pid, stamp);
                continue;
            }
        }
        ++fileReads_;
        if (auto info = table_.info(entry.pid)) {
            const bool settled = isSettled(*info);
            records.emplace(entry.pid, std::move(*info));
            stamps.emplace(entry.pid, Stamp { entry.inode, settled });
        }
    }
    records_ = std::move(records);
    stamps_ = std::move(stamps);
    return records_;
}

} // namespace tandrel
