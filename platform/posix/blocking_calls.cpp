// A raw ICMP socket made here is non-blocking in the kernel from the start, so that its
// notifications take no system call; a receive or send the caller made blocking waits
// here instead, for as long as the kernel would have: until the socket is ready, its
// SO_RCVTIMEO or SO_SNDTIMEO passes, or a signal interrupts the wait.
#include "platform/posix/socket_internal.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <time.h>

#include "platform/winsock_errors.h"

namespace plat::posix {

namespace {

int64_t NowMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool MustWait(int fd) {
    const uint16_t flags = SocketFlags(fd);
    return (flags & (kKernelNonBlocking | kNonBlocking)) == kKernelNonBlocking &&
           WSAGetLastError() == kWsaEwouldblock;
}

int64_t WaitDeadline(int fd, int option) {
    ::timeval tv{};
    socklen_t n = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, option, &tv, &n) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0))
        return -1;
    return NowMillis() + tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000;
}

bool AwaitReady(int fd, short events, int64_t deadline) {
    for (;;) {
        int millis = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - NowMillis();
            if (left <= 0) {
                FailWithErrno(EAGAIN);
                return false;
            }
            millis = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd ready{fd, events, 0};
        const int rc = ::poll(&ready, 1, millis);
        if (rc < 0) {
            FailWithErrno(errno);  // EINTR ends a blocking call, as in the kernel
            return false;
        }
        if (rc == 0) continue;  // the deadline check above ends it
        if ((ready.revents & POLLERR) != 0) MarkErrorQueue(fd);
        return true;
    }
}

}  // namespace plat::posix
