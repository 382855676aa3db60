#include "app/InstanceClaimLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {

namespace {

// A socket path fits in 108 bytes; anything longer in the file is not a record of ours.
constexpr std::size_t kLongestRecord = 4096;

} // namespace

InstanceClaimLock::InstanceClaimLock(const std::string& lockPath)
    : fd_(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
{
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        error_ = EPERM;
        release();
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = errno;
            release();
            return;
        }
    }
}

void InstanceClaimLock::release()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
    fd_ = -1;
}

std::string InstanceClaimLock::recorded() const
{
    if (fd_ < 0)
        return {};
    std::string text(kLongestRecord, '\0');
    const auto got = ::pread(fd_, text.data(), text.size(), 0);
    if (got <= 0 || static_cast<std::size_t>(got) == text.size())
        return {};
    text.resize(static_cast<std::size_t>(got));
    return text;
}

void InstanceClaimLock::record(const std::string& socketPath)
{
    if (fd_ < 0)
        return;
    // A record lost to a full disk only costs a launch of another environment its hand-over.
    if (::ftruncate(fd_, 0) == 0)
        (void)::pwrite(fd_, socketPath.data(), socketPath.size(), 0);
}

void InstanceClaimLock::withdraw(const std::string& socketPath)
{
    ::unlink(socketPath.c_str());
    if (fd_ >= 0 && recorded() == socketPath)
        (void)::ftruncate(fd_, 0);
}

} // namespace tandrel
