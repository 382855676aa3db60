/*
 * Reads datagrams together with the time the kernel received them and works out how old they are.
 * The stamp travels as a control message beside the data, and receive finds one only if
 * enableStamps was accepted for that socket. age compares it with the wall clock the stamp was
 * taken from.
 */
#include "raop/StampedDatagram.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>

namespace tandrel {

namespace {

std::chrono::nanoseconds sinceEpoch(const timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

std::chrono::nanoseconds StampedDatagram::age() const
{
    if (!arrival)
        return {};
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::max(sinceEpoch(now) - sinceEpoch(*arrival), std::chrono::nanoseconds::zero());
}

bool StampedDatagram::enableStamps(int fd)
{
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

std::optional<StampedDatagram> StampedDatagram::receive(int fd, std::span<std::uint8_t> buffer)
{
    StampedDatagram datagram;
    iovec data { buffer.data(), buffer.size() };
    // Room for one timestamp message, aligned because the loop below reads the buffer through
    // cmsghdr pointers.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message {};
    message.msg_name = &datagram.source;
    message.msg_namelen = datagram.sourceSize;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A datagram longer than buffer is cut to fit and its tail is lost; size is the number of
    // bytes stored.
    const ssize_t received = recvmsg(fd, &message, MSG_DONTWAIT);
    if (received <= 0)
        return std::nullopt;
    datagram.size = static_cast<std::size_t>(received);
    datagram.sourceSize = message.msg_namelen;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp {};
            // Copied bytewise, since CMSG_DATA is not guaranteed to be aligned for a timespec.
            std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
            datagram.arrival = stamp;
        }
    }
    return datagram;
}

} // namespace tandrel
