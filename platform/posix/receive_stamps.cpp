// The kernel's arrival stamps of datagrams on the ICMP sockets made here. SO_TIMESTAMPNS
// puts the time each datagram arrived into the control data of its receive; the layers
// above count time on the high-resolution counter (CLOCK_MONOTONIC), so every stamp is
// moved onto that clock.
#include "platform/posix/socket_internal.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace plat::posix {

namespace {

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The kernel stamps arrivals only while some socket of the machine asks for stamps, and it
// switches that on and off as deferred work, patching its code. A blocking exchange opens
// and closes a socket each time; one socket kept from the first ICMP socket to the last
// clean-up holds the switch on, so that each socket's stamps cost no more than its flag and
// its first datagram is stamped on arrival.
std::mutex g_keeperLock;
std::atomic<bool> g_kept{false};
int g_keeper = -1;

void KeepStampsOn() {
    if (g_kept.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(g_keeperLock);
    if (g_keeper >= 0) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;  // the stamps come all the same, only their switch is not held
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    g_keeper = fd;
    g_kept.store(true, std::memory_order_release);
}

}  // namespace

void EnableReceiveStamps(int fd) {
    KeepStampsOn();
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

void ReleaseStampKeeper() {
    std::lock_guard<std::mutex> hold(g_keeperLock);
    if (g_keeper >= 0) close(g_keeper);
    g_keeper = -1;
    g_kept.store(false, std::memory_order_release);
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
