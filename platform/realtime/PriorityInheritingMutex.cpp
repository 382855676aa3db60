/*
 * Recursion and priority inheritance are both fixed through an attribute object at construction;
 * locking then forwards to pthread calls. A failed construction or lock throws std::system_error
 * with the pthread code, while unlock and destruction report nothing.
 */
#include "platform/realtime/PriorityInheritingMutex.h"

#include <cerrno>
#include <system_error>

namespace tandrel {

PriorityInheritingMutex::PriorityInheritingMutex()
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    ::pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // The result is held until the attributes are destroyed, so a throw does not skip that
    // cleanup.
    const int made = ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    if (made != 0)
        throw std::system_error(made, std::generic_category(), "priority-inheriting mutex");
}

PriorityInheritingMutex::~PriorityInheritingMutex()
{
    ::pthread_mutex_destroy(&mutex_);
}

void PriorityInheritingMutex::lock()
{
    if (const int locked = ::pthread_mutex_lock(&mutex_); locked != 0)
        throw std::system_error(locked, std::generic_category(), "priority-inheriting mutex lock");
}

bool PriorityInheritingMutex::try_lock()
{
    const int locked = ::pthread_mutex_trylock(&mutex_);
    if (locked == 0)
        return true;
    // Another thread holds it; the holder's own try_lock succeeds and needs its own unlock.
    if (locked == EBUSY)
        return false;
    throw std::system_error(locked, std::generic_category(), "priority-inheriting mutex try_lock");
}

void PriorityInheritingMutex::unlock()
{
    ::pthread_mutex_unlock(&mutex_);
}

} // namespace tandrel
