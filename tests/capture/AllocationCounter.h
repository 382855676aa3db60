#pragma once

#include <cstddef>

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

} // namespace tandrel::testing
