#pragma once

#include <string>

namespace tandrel {

// The user's one instance lock, held while a launch decides between forwarding and listening, and
// while the listener goes: whoever holds it may remove and create the socket. The file also
// records where the instance listens, so that a launch whose environment would choose another
// folder still finds it. A lock file that is not a plain file of this user is not taken.
class InstanceClaimLock {
public:
    explicit InstanceClaimLock(const std::string& lockPath);
    ~InstanceClaimLock() { release(); }
    InstanceClaimLock(const InstanceClaimLock&) = delete;
    InstanceClaimLock& operator=(const InstanceClaimLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock is not held (an errno value).
    int error() const { return error_; }
    void release();

    // The socket path the running instance recorded; empty when none did.
    std::string recorded() const;
    void record(const std::string& socketPath);
    // Removes the listener's socket file, and the record when it names that socket.
    void withdraw(const std::string& socketPath);

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace tandrel
