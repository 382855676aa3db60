#pragma once

#include "platform/dnssd/DNSServiceTypes.h"

#include <chrono>
#include <functional>

namespace tandrel {

// One running DNS-SD query (a resolution or an address look-up). Replies arrive as messages on
// a descriptor that becomes readable; processResult() handles one message, which may or may not
// call the query's reply (a backend may need internal messages first). Destruction ends the
// query. One thread at a time; replies run on the thread that calls processResult().
class DNSServiceOperation {
public:
    virtual ~DNSServiceOperation() = default;

    // Readable while a message waits.
    virtual int socketDescriptor() const = 0;
    // Handles one waiting message (blocks until one arrives when none waits). A failure means
    // the connection to the daemon is unusable and no reply will follow.
    virtual DNSServiceErrorCode processResult() = 0;
};

// Polls the operation's descriptor (in slices of at most `pollSlice`) and processes what
// arrives until `done` holds, the deadline passes or processing fails; returns done(). Messages
// that call no reply do not end the wait; those already waiting at the deadline are still read.
bool processResultsUntil(DNSServiceOperation& operation, std::chrono::steady_clock::time_point deadline,
    const std::function<bool()>& done, std::chrono::milliseconds pollSlice = std::chrono::milliseconds(250));

} // namespace tandrel
