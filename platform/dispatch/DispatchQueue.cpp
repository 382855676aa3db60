/*
 * Blocks on a semaphore until the posted task has run, so capturing the caller's locals by
 * reference works.
 */
#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/DispatchSemaphore.h"

namespace tandrel {

void DispatchQueue::sync(const Task& task)
{
    if (isCurrent()) {
        task();
        return;
    }
    DispatchSemaphore done(0);
    async([&] {
        task();
        done.signal();
    });
    done.wait();
}

} // namespace tandrel
