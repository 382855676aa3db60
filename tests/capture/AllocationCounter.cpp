#include "tests/capture/AllocationCounter.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

thread_local std::size_t* activeCounter = nullptr;

void* allocate(std::size_t size, std::size_t alignment)
{
    if (activeCounter)
        ++*activeCounter;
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

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}
