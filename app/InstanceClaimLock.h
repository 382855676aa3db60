#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tandrel {

// The lock file beside the instance socket, held while a launch decides between forwarding and
// listening, and while the listener goes: whoever holds it may remove and create the socket.
class InstanceClaimLock {
public:
    explicit InstanceClaimLock(const std::string& socketPath)
        : fd_(::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~InstanceClaimLock() { release(); }
    InstanceClaimLock(const InstanceClaimLock&) = delete;
    InstanceClaimLock& operator=(const InstanceClaimLock&) = delete;

    bool held() const { return fd_ >= 0; }
    void release()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
        fd_ = -1;
    }

private:
    int fd_;
};

} // namespace tandrel
