#include "tests/capture/AllocationCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <unistd.h>
#include <utility>

namespace {

thread_local std::size_t* activeCounter = nullptr;

// One slot per thread that has ever allocated, claimed at its first allocation (no allocation
// there: the slots are static). Threads beyond the last slot share it.
struct ThreadSlot {
    std::atomic<pid_t> tid { 0 };
    std::atomic<std::size_t> count { 0 };
};
constexpr std::size_t kSlotCount = tandrel::testing::ThreadAllocationSnapshot::kMaxThreads;
std::array<ThreadSlot, kSlotCount> slots;
std::atomic<std::size_t> slotsClaimed { 0 };
thread_local ThreadSlot* threadSlot = nullptr;

void countOnThisThread()
{
    if (!threadSlot) {
        const std::size_t index = std::min(slotsClaimed.fetch_add(1), kSlotCount - 1);
        threadSlot = &slots[index];
        threadSlot->tid.store(::gettid());
    }
    threadSlot->count.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size, std::size_t alignment)
{
    if (activeCounter)
        ++*activeCounter;
    countOnThisThread();
    if (size == 0)
        size = 1;
    void* memory = nullptr;
    if (alignment <= alignof(std::max_align_t))
        memory = std::malloc(size);
    else if (posix_memalign(&memory, alignment, size) != 0)
        memory = nullptr;
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

std::string threadName(pid_t tid)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (!std::getline(comm, name))
        return "(ended)";
    return name;
}

} // namespace

namespace tandrel::testing {

AllocationScope::AllocationScope()
    : previous_(std::exchange(activeCounter, &count_))
{
}

AllocationScope::~AllocationScope()
{
    activeCounter = previous_;
}

ThreadAllocationSnapshot::ThreadAllocationSnapshot()
{
    threads_ = std::min(slotsClaimed.load(), kSlotCount);
    for (std::size_t i = 0; i < threads_; ++i)
        counts_[i] = { slots[i].tid.load(), slots[i].count.load() };
}

std::map<std::string, std::size_t> ThreadAllocationSnapshot::since(const ThreadAllocationSnapshot& earlier) const
{
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < threads_; ++i) {
        const std::size_t before = i < earlier.threads_ ? earlier.counts_[i].second : 0;
        if (counts_[i].second > before)
            byName[threadName(counts_[i].first)] += counts_[i].second - before;
    }
    return byName;
}

} // namespace tandrel::testing

// The nothrow and array forms of the standard library forward to these.
void* operator new(std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

// Kept out of line: inlined beside the operator new above, GCC's optimiser takes the free of
// what it took from malloc for a mismatched pair.
[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
