/*
 * Holds the process records in a map behind one mutex, so that a test can change the table while
 * other threads read it. Look-ups return copies, which stay valid after remove() or clear().
 */
#include "platform/process/ScriptedProcessTable.h"

namespace tandrel {

void ScriptedProcessTable::add(ProcessInfo process)
{
    std::lock_guard guard(lock_);
    // Adding a pid again replaces its record.
    processes_[process.pid] = std::move(process);
}

void ScriptedProcessTable::remove(std::int32_t pid)
{
    std::lock_guard guard(lock_);
    processes_.erase(pid);
}

void ScriptedProcessTable::clear()
{
    std::lock_guard guard(lock_);
    processes_.clear();
}

std::vector<std::int32_t> ScriptedProcessTable::pids() const
{
    std::lock_guard guard(lock_);
    std::vector<std::int32_t> result;
    result.reserve(processes_.size());
    // The map is ordered by pid, which gives the ascending order ProcessTable asks for.
    for (const auto& [pid, process] : processes_)
        result.push_back(pid);
    return result;
}

std::optional<ProcessInfo> ScriptedProcessTable::info(std::int32_t pid) const
{
    // Counted before the look-up, so a read of an unknown pid counts too.
    ++recordReads_;
    std::lock_guard guard(lock_);
    auto it = processes_.find(pid);
    if (it == processes_.end())
        return std::nullopt;
    return it->second;
}

std::int32_t ScriptedProcessTable::parentPid(std::int32_t pid) const
{
    // Counts in both: one info() and one parentPid() make two record reads and one parent look-up.
    ++parentLookups_;
    ++recordReads_;
    std::lock_guard guard(lock_);
    auto it = processes_.find(pid);
    return it == processes_.end() ? 0 : it->second.parentPid;
}

} // namespace tandrel
