// The kernel's arrival stamps of datagrams on the ICMP sockets made here. SO_TIMESTAMPNS
// puts the time each datagram arrived into the control data of its receive; the layers
// above count time on the high-resolution counter (CLOCK_MONOTONIC), so every stamp is
// moved onto that clock.
#include "platform/posix/socket_internal.h"

#include <string.h>

namespace plat::posix {

namespace {

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

void EnableReceiveStamps(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

int64_t RealtimeStamp(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
            c->cmsg_len < CMSG_LEN(sizeof(timespec))) {
            continue;
        }
        timespec stamp{};
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        return Nanoseconds(stamp);
    }
    return 0;
}

int64_t StampClock::Counter(int64_t realtime) {
    if (realtime == 0) return 0;
    if (!read_) {
        timespec real{};
        timespec monotonic{};
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        offset_ = Nanoseconds(monotonic) - Nanoseconds(real);
        read_ = true;
    }
    return realtime + offset_;
}

}  // namespace plat::posix
