/*
 * Names the calling thread after a shortened queue label.
 */
#include "platform/dispatch/ThreadName.h"

#include <pthread.h>

namespace tandrel {

std::string shortThreadName(std::string_view label)
{
    constexpr std::string_view prefix = "com.quillmarsh.Tandrel.";
    if (label.starts_with(prefix))
        label.remove_prefix(prefix.size());
    // Linux limits a thread name to 16 bytes with its terminating null, and pthread_setname_np
    // rejects longer ones.
    return std::string(label.substr(0, 15));
}

void setCurrentThreadName(std::string_view label)
{
    pthread_setname_np(pthread_self(), shortThreadName(label).c_str());
}

} // namespace tandrel
