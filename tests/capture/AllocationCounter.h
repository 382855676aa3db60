#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <sys/types.h>

namespace tandrel::testing {

// Counts the heap allocations (global operator new) made on the calling thread while it is
// alive. Linking AllocationCounter.cpp replaces the global operator new of the whole program.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    std::size_t count() const { return count_; }

private:
    std::size_t count_ = 0;
    std::size_t* previous_;
};

// The allocations every thread of the program has made so far. Two snapshots around a stretch
// of work tell which threads allocated during it, by thread name (as Linux keeps it, 15
// characters), however the threads were started.
class ThreadAllocationSnapshot {
public:
    static constexpr std::size_t kMaxThreads = 512; // threads beyond count as the last one

    // Allocates nothing itself, so that it can be taken inside a measured stretch.
    ThreadAllocationSnapshot();

    // Allocations per thread name between `earlier` and this snapshot; a thread that has ended
    // since is named "(ended)".
    std::map<std::string, std::size_t> since(const ThreadAllocationSnapshot& earlier) const;

private:
    std::array<std::pair<pid_t, std::size_t>, kMaxThreads> counts_ {}; // by thread slot
    std::size_t threads_ = 0;
};

} // namespace tandrel::testing
