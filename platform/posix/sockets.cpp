#include "platform/posix/socket_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/icmp_wire.h"
#include "platform/posix/socket_notify.h"
#include "platform/winsock_errors.h"

namespace plat {

namespace {

// Windows message flags.
constexpr int kWinMsgOob = 0x1;
constexpr int kWinMsgPeek = 0x2;
constexpr int kWinMsgDontRoute = 0x4;
constexpr int kWinMsgWaitAll = 0x8;

// Bounds the receives repeated after a socket error that stood for an ICMP answer
// delivered otherwise.
constexpr int kReceiveAttempts = 3;

// The arrival stamp of the datagram the thread's last successful receive returned; 0 none.
thread_local int64_t t_receiveStamp = 0;

bool ReceiveFlags(int windowsFlags, int* linuxFlags) {
    if ((windowsFlags & ~(kWinMsgOob | kWinMsgPeek | kWinMsgWaitAll)) != 0) return false;
    *linuxFlags = ((windowsFlags & kWinMsgOob) != 0 ? MSG_OOB : 0) |
                  ((windowsFlags & kWinMsgPeek) != 0 ? MSG_PEEK : 0) |
                  ((windowsFlags & kWinMsgWaitAll) != 0 ? MSG_WAITALL : 0);
    return true;
}

bool SendFlags(int windowsFlags, int* linuxFlags) {
    if ((windowsFlags & ~(kWinMsgOob | kWinMsgDontRoute)) != 0) return false;
    // Windows has no SIGPIPE: a send on a broken connection only fails.
    *linuxFlags = MSG_NOSIGNAL | ((windowsFlags & kWinMsgOob) != 0 ? MSG_OOB : 0) |
                  ((windowsFlags & kWinMsgDontRoute) != 0 ? MSG_DONTROUTE : 0);
    return true;
}

bool IsRawIcmp(int fd) {
    int type = 0;
    int protocol = 0;
    int domain = 0;
    socklen_t n = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_RAW) return false;
    n = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &n) != 0) return false;
    n = sizeof(int);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) != 0) return false;
    return (domain == AF_INET && protocol == IPPROTO_ICMP) ||
           (domain == AF_INET6 && protocol == IPPROTO_ICMPV6);
}

// The error queue is what lets a connected raw socket see ICMP errors sent by routers;
// an unconnected one gets every ICMP datagram as data already.
void SetIcmpErrorQueue(int fd, sa_family_t family, bool on) {
    const int value = on ? 1 : 0;
    if (family == AF_INET) {
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &value, sizeof value);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &value, sizeof value);
    }
}

// An unconnected raw ICMP socket gets a copy of every ICMP message the machine receives,
// its own echo requests among them when it pings this machine: as many datagrams again
// as there are answers, each read only to be dropped (an echo request answers nothing).
// From its first send on, the kernel keeps them out; connected, a socket reads all its
// peer sends again, since every datagram there may extend a blocking exchange's wait.
void SetEchoRequestFilter(int fd, sa_family_t family, bool on) {
    if (family == AF_INET) {
        constexpr int kIcmpFilter = 1;  // ICMP_FILTER of <linux/icmp.h>: a bit per type blocked
        const uint32_t blocked = on ? 1u << icmp::kEchoRequest : 0u;
        ::setsockopt(fd, SOL_RAW, kIcmpFilter, &blocked, sizeof blocked);
    } else {
        icmp6_filter filter;
        ICMP6_FILTER_SETPASSALL(&filter);
        if (on) ICMP6_FILTER_SETBLOCK(icmp::kEchoRequestV6, &filter);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
}

// A datagram of length bytes is in buffer (at most capacity of them); completes recv.
int Deliver(size_t length, int capacity, const sockaddr_storage& source, void* from,
            int* fromLength) {
    if (from != nullptr) {
        const int size = posix::ToWindowsAddress(source, from, *fromLength);
        if (size < 0) return SOCKET_ERROR;
        *fromLength = size;
    }
    if (length > static_cast<size_t>(capacity)) return posix::Fail(kWsaEmsgsize);
    return static_cast<int>(length);
}

// A receive on any socket but an ICMP datagram one: the oldest datagram read ahead, else
// the kernel's next, reading ahead on a non-blocking raw ICMP socket made here. As recvmsg:
// the bytes received, -1 with errno; *stamp the datagram's arrival stamp.
ssize_t ReceivePlain(int fd, uint8_t* buffer, size_t capacity, int flags, uint16_t socketFlags,
                     sockaddr_storage* source, socklen_t* sourceLength, bool* truncated,
                     int64_t* stamp) {
    if ((socketFlags & posix::kReadAhead) != 0 && (flags & ~MSG_PEEK) == 0) {
        const ssize_t kept = posix::TakeReadAhead(fd, (flags & MSG_PEEK) != 0, buffer, capacity,
                                                  source, sourceLength, truncated, stamp);
        if (kept >= 0) return kept;
    }
    constexpr uint16_t kBatching = posix::kMadeHere | posix::kRawIcmp | posix::kNonBlocking;
    if (flags == 0 && (socketFlags & kBatching) == kBatching) {
        return posix::ReceiveAhead(fd, buffer, capacity, source, sourceLength, truncated, stamp);
    }
    iovec iov{buffer, capacity};
    alignas(cmsghdr) uint8_t control[posix::kStampControlSize];
    msghdr msg{};
    msg.msg_name = source;
    msg.msg_namelen = sizeof *source;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd, &msg, flags);
    *sourceLength = msg.msg_namelen;
    *truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    if (got >= 0) *stamp = posix::StampClock{}.Counter(posix::RealtimeStamp(msg));
    return got;
}

// As recv and recvfrom; *stamp the arrival stamp of the datagram received (0 for none).
int ReceiveOn(int fd, void* buffer, int length, int flags, void* from, int* fromLength,
              int64_t* stamp) {
    *stamp = 0;
    if (length < 0 || (buffer == nullptr && length > 0)) return posix::Fail(kWsaEfault);
    if (from != nullptr &&
        (fromLength == nullptr || *fromLength < static_cast<int>(sizeof(plat::sockaddr_in)))) {
        return posix::Fail(kWsaEfault);
    }
    int linuxFlags = 0;
    if (!ReceiveFlags(flags, &linuxFlags)) return posix::Fail(kWsaEopnotsupp);
    const bool peek = (linuxFlags & MSG_PEEK) != 0;
    const uint16_t socketFlags = posix::SocketFlags(fd);
    const bool icmpErrors = (socketFlags & posix::kIcmpErrorQueue) != 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t capacity = static_cast<size_t>(length);
    sockaddr_storage source{};

    // Otherwise every entry of the error queue comes with a pending socket error, which
    // fails the receive below.
    if (icmpErrors && (socketFlags & (posix::kErrorsQueued | posix::kStashed)) != 0) {
        const size_t n = posix::TakeIcmpErrorDatagram(fd, peek, bytes, capacity, &source, stamp);
        if (n > 0) return Deliver(n, length, source, from, fromLength);
    }
    const bool datagram = (socketFlags & posix::kIcmpDatagram) != 0;
    int err = EAGAIN;
    for (int attempt = 0; attempt < kReceiveAttempts; ++attempt) {
        if (datagram) {
            bool truncated = false;
            const ssize_t got = posix::ReceiveIcmpDatagram(fd, bytes, capacity, linuxFlags, &source,
                                                           &truncated, stamp);
            if (got >= 0) {
                if (from != nullptr) {
                    const int size = posix::ToWindowsAddress(source, from, *fromLength);
                    if (size < 0) return SOCKET_ERROR;
                    *fromLength = size;
                }
                if (truncated) return posix::Fail(kWsaEmsgsize);
                return static_cast<int>(got);
            }
            err = errno;
            if (!posix::IsIcmpErrno(err)) break;
            const size_t n =
                posix::TakeIcmpErrorDatagram(fd, peek, bytes, capacity, &source, stamp);
            if (n > 0) return Deliver(n, length, source, from, fromLength);
            err = EAGAIN;
            continue;
        }
        socklen_t sourceLength = 0;
        bool truncated = false;
        const ssize_t got = ReceivePlain(fd, bytes, capacity, linuxFlags, socketFlags, &source,
                                         &sourceLength, &truncated, stamp);
        if (got >= 0) {
            if (from != nullptr && sourceLength > 0) {
                const int size = posix::ToWindowsAddress(source, from, *fromLength);
                if (size < 0) return SOCKET_ERROR;
                *fromLength = size;
            }
            // Windows drops the rest of a datagram that did not fit, and says so.
            if (truncated) return posix::Fail(kWsaEmsgsize);
            return static_cast<int>(got);
        }
        err = errno;
        if (!icmpErrors || !posix::IsIcmpErrno(err)) break;
        // The kernel's report of an ICMP error: the queue holds the answer itself.
        const size_t n = posix::TakeIcmpErrorDatagram(fd, peek, bytes, capacity, &source, stamp);
        if (n > 0) return Deliver(n, length, source, from, fromLength);
        // Its answer came as data already (the peer sent it); only the error was left.
        err = EAGAIN;
    }
    posix::FailWithErrno(err);
    return SOCKET_ERROR;
}

int Receive(SOCKET s, void* buffer, int length, int flags, void* from, int* fromLength) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    int64_t stamp = 0;
    int result = ReceiveOn(fd, buffer, length, flags, from, fromLength, &stamp);
    if (result == SOCKET_ERROR && posix::MustWait(fd)) {
        const int64_t deadline = posix::WaitDeadline(fd, SO_RCVTIMEO);
        while (result == SOCKET_ERROR && posix::MustWait(fd) &&
               posix::AwaitReady(fd, POLLIN, deadline)) {
            result = ReceiveOn(fd, buffer, length, flags, from, fromLength, &stamp);
        }
    }
    if (result != SOCKET_ERROR) t_receiveStamp = stamp;
    posix::RearmSocketRead(fd);
    return result;
}

int SendOn(SOCKET s, const void* data, int length, int flags, const void* to, int toLength) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    if (length < 0 || (data == nullptr && length > 0)) return posix::Fail(kWsaEfault);
    int linuxFlags = 0;
    if (!SendFlags(flags, &linuxFlags)) return posix::Fail(kWsaEopnotsupp);
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (to != nullptr && !posix::ToLinuxAddress(to, toLength, &address, &addressLength)) {
        return SOCKET_ERROR;
    }
    const sockaddr* target = to != nullptr ? reinterpret_cast<const sockaddr*>(&address) : nullptr;
    const uint16_t socketFlags = posix::SocketFlags(fd);
    const bool icmpErrors = (socketFlags & posix::kIcmpErrorQueue) != 0;
    const bool datagram = (socketFlags & posix::kIcmpDatagram) != 0;
    const auto* message = static_cast<const uint8_t*>(data);
    if (datagram) {
        if (const int32_t refused =
                posix::RefusedIcmpDatagramSend(fd, message, static_cast<size_t>(length));
            refused != 0) {
            return posix::Fail(refused);
        }
    }
    constexpr uint16_t kFilterable = posix::kMadeHere | posix::kRawIcmp;
    if (target != nullptr && (socketFlags & (kFilterable | posix::kIcmpErrorQueue |
                                             posix::kEchoRequestsFiltered)) == kFilterable) {
        SetEchoRequestFilter(fd, address.ss_family, true);
        posix::UpdateSocketFlags(fd, posix::kEchoRequestsFiltered, 0);
    }
    bool retried = false;
    int64_t deadline = -2;  // not read yet
    for (;;) {
        const ssize_t sent =
            ::sendto(fd, data, static_cast<size_t>(length), linuxFlags, target, addressLength);
        if (sent >= 0) {
            if (datagram) posix::NoteIcmpDatagramSent(fd, message, static_cast<size_t>(length));
            return static_cast<int>(sent);
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            posix::FailWithErrno(err);
            if (!posix::MustWait(fd)) return SOCKET_ERROR;
            if (deadline == -2) deadline = posix::WaitDeadline(fd, SO_SNDTIMEO);
            if (!posix::AwaitReady(fd, POLLOUT, deadline)) return SOCKET_ERROR;
            continue;
        }
        // A pending socket error of an ICMP answer may fail one send; the answer itself
        // waits in the error queue for the next receive, as does a local error's entry.
        if (icmpErrors) posix::UpdateSocketFlags(fd, posix::kErrorsQueued, 0);
        if (!retried && icmpErrors && posix::IsIcmpErrno(err)) {
            retried = true;
            continue;
        }
        posix::FailWithErrno(err);
        return SOCKET_ERROR;
    }
}

// The size of the next datagram as a receive would give it; the kernel has no FIONREAD
// for ICMP datagram sockets.
int DatagramWaiting(int fd, uint32_t* argument) {
    constexpr size_t kLargest = 65535 + 20;
    auto* scratch = static_cast<uint8_t*>(malloc(kLargest));
    if (scratch == nullptr) return posix::Fail(kWsaEnobufs);
    sockaddr_storage source{};
    bool truncated = false;
    const ssize_t got = posix::ReceiveIcmpDatagram(fd, scratch, kLargest, MSG_PEEK | MSG_DONTWAIT,
                                                   &source, &truncated);
    const int err = errno;
    free(scratch);
    if (got < 0 && err != EAGAIN && err != EWOULDBLOCK && !posix::IsIcmpErrno(err)) {
        posix::FailWithErrno(err);
        return SOCKET_ERROR;
    }
    *argument = got > 0 ? static_cast<uint32_t>(got) : 0;
    return 0;
}

// Sets the caller's blocking mode. A socket made here has known status flags, so it takes
// at most one system call, none when the kernel's mode stands already.
bool SetNonBlocking(int fd, bool on) {
    const uint16_t socketFlags = posix::SocketFlags(fd);
    const bool madeHere = (socketFlags & posix::kMadeHere) != 0;
    int status;
    if (madeHere) {
        const bool kernelOn =
            (socketFlags & (posix::kNonBlocking | posix::kKernelNonBlocking)) != 0;
        status = O_RDWR | (kernelOn ? O_NONBLOCK : 0);
    } else {
        status = fcntl(fd, F_GETFL);
        if (status < 0) {
            posix::FailWithErrno(errno);
            return false;
        }
    }
    // A socket non-blocking in the kernel stays so; its blocking calls wait in poll.
    const bool kernelOn = on || (socketFlags & posix::kKernelNonBlocking) != 0;
    const int wanted = kernelOn ? status | O_NONBLOCK : status & ~O_NONBLOCK;
    if (wanted != status && fcntl(fd, F_SETFL, wanted) != 0) {
        posix::FailWithErrno(errno);
        return false;
    }
    if (madeHere) {
        posix::UpdateSocketFlags(fd, on ? posix::kNonBlocking : 0, on ? 0 : posix::kNonBlocking);
    }
    return true;
}

bool IsUnspecified(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return reinterpret_cast<const ::sockaddr_in&>(address).sin_addr.s_addr == INADDR_ANY;
    }
    const auto& v6 = reinterpret_cast<const ::sockaddr_in6&>(address);
    return address.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) &&
           v6.sin6_scope_id == 0;
}

bool CheckDescriptor(int fd) {
    if (fcntl(fd, F_GETFL) >= 0) return true;
    posix::FailWithErrno(errno);
    return false;
}

}  // namespace

namespace posix {

int DescriptorOf(SOCKET s) {
    if (s > static_cast<SOCKET>(INT_MAX)) {
        WSASetLastError(kWsaEnotsock);
        return -1;
    }
    return static_cast<int>(s);
}

void FailWithErrno(int err) {
    int32_t code;
    switch (err) {
        case EBADF:  // Windows knows no closed handle, only a value that is no socket
            code = kWsaEnotsock;
            break;
        case ENOMEM:
            code = kWsaEnobufs;
            break;
        case EPIPE:
            code = kWsaEconnreset;
            break;
        default:
            code = WsaErrorFromErrno(err);
    }
    WSASetLastError(code);
}

int Fail(int32_t code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}

}  // namespace posix

SOCKET socket(int family, int type, int protocol) {
    if (!posix::RequireStarted()) return INVALID_SOCKET;
    int linuxFamily;
    if (family == posix::win::kAfInet) {
        linuxFamily = AF_INET;
    } else if (family == posix::win::kAfInet6) {
        linuxFamily = AF_INET6;
    } else {
        WSASetLastError(kWsaEafnosupport);
        return INVALID_SOCKET;
    }
    // The type numbers agree (stream, datagram, raw, rdm, seqpacket).
    if (type < SOCK_STREAM || type > 5) {
        WSASetLastError(kWsaEsocktnosupport);
        return INVALID_SOCKET;
    }
    const bool icmp = type == SOCK_RAW && ((linuxFamily == AF_INET && protocol == IPPROTO_ICMP) ||
                                           (linuxFamily == AF_INET6 && protocol == IPPROTO_ICMPV6));
    int fd = ::socket(linuxFamily, type | SOCK_CLOEXEC | (icmp ? SOCK_NONBLOCK : 0), protocol);
    if (fd < 0) {
        const int refused = errno;
        // Without the privilege for raw sockets, echo requests may still be allowed.
        if (icmp && (refused == EPERM || refused == EACCES)) {
            fd = posix::OpenIcmpDatagram(linuxFamily, protocol);
        }
        if (fd < 0) {
            posix::FailWithErrno(refused);
            return INVALID_SOCKET;
        }
        posix::UpdateSocketFlags(fd, posix::kMadeHere, 0);
    } else {
        posix::ForgetSocketFlags(fd);
        posix::UpdateSocketFlags(
            fd, posix::kMadeHere | (icmp ? posix::kRawIcmp | posix::kKernelNonBlocking : 0), 0);
    }
    if (linuxFamily == AF_INET6) {
        // Windows IPv6 sockets are IPv6 only unless asked otherwise.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (icmp) posix::EnableReceiveStamps(fd);
    return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const void* address, int length) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    sockaddr_storage local;
    socklen_t localLength;
    if (!posix::ToLinuxAddress(address, length, &local, &localLength)) return SOCKET_ERROR;
    // A raw socket bound to no address is what it was when made; the system call is saved.
    if ((posix::SocketFlags(fd) & (posix::kRawIcmp | posix::kBound)) == posix::kRawIcmp &&
        IsUnspecified(local)) {
        return 0;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0) {
        posix::FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    posix::UpdateSocketFlags(fd, posix::kBound, 0);
    return 0;
}

int connect(SOCKET s, const void* address, int length) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    sockaddr_storage peer;
    socklen_t peerLength;
    if (!posix::ToLinuxAddress(address, length, &peer, &peerLength)) return SOCKET_ERROR;
    const uint16_t socketFlags = posix::SocketFlags(fd);
    const bool datagram = (socketFlags & posix::kIcmpDatagram) != 0;
    const bool rawIcmp = (socketFlags & posix::kMadeHere) != 0
                             ? (socketFlags & posix::kRawIcmp) != 0
                             : !datagram && IsRawIcmp(fd);
    const bool hadQueue = (socketFlags & posix::kIcmpErrorQueue) != 0;
    // Switched on before the connection exists, so no early answer is missed.
    if (rawIcmp && !hadQueue) SetIcmpErrorQueue(fd, peer.ss_family, true);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0) {
        const int err = errno;
        if (rawIcmp && !hadQueue) SetIcmpErrorQueue(fd, peer.ss_family, false);
        // Windows reports a connection under way as "would block".
        posix::FailWithErrno(err == EINPROGRESS ? EWOULDBLOCK : err);
        return SOCKET_ERROR;
    }
    if ((socketFlags & posix::kEchoRequestsFiltered) != 0) {
        SetEchoRequestFilter(fd, peer.ss_family, false);
    }
    if (rawIcmp) {
        posix::UpdateSocketFlags(fd, posix::kIcmpErrorQueue, posix::kEchoRequestsFiltered);
    }
    if (rawIcmp || datagram) posix::KeepPeer(fd, peer);
    return 0;
}

int send(SOCKET s, const void* data, int length, int flags) {
    return SendOn(s, data, length, flags, nullptr, 0);
}

// Without an address it is a send on the connected socket, as on Windows.
int sendto(SOCKET s, const void* data, int length, int flags, const void* to, int toLength) {
    return SendOn(s, data, length, flags, to, toLength);
}

int recv(SOCKET s, void* buffer, int length, int flags) {
    return Receive(s, buffer, length, flags, nullptr, nullptr);
}

int recvfrom(SOCKET s, void* buffer, int length, int flags, void* from, int* fromLength) {
    return Receive(s, buffer, length, flags, from, fromLength);
}

bool LastReceiveCounter(int64_t* counter) {
    if (counter == nullptr || t_receiveStamp == 0) return false;
    *counter = t_receiveStamp;
    return true;
}

int closesocket(SOCKET s) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    if ((posix::SocketFlags(fd) & posix::kMadeHere) == 0) {
        struct stat info;
        if (fstat(fd, &info) != 0) {
            posix::FailWithErrno(errno);
            return SOCKET_ERROR;
        }
        if (!S_ISSOCK(info.st_mode)) return posix::Fail(kWsaEnotsock);
    }
    posix::ForgetSocket(fd);
    posix::ForgetSocketFlags(fd);
    // The descriptor is gone after close even when it reports EINTR.
    if (::close(fd) != 0 && errno != EINTR) {
        posix::FailWithErrno(errno);
        return SOCKET_ERROR;
    }
    return 0;
}

namespace {

int AddressOf(SOCKET s, void* address, int* length, int (*query)(int, sockaddr*, socklen_t*)) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    if (address == nullptr || length == nullptr) return posix::Fail(kWsaEfault);
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    if (query(fd, reinterpret_cast<sockaddr*>(&native), &nativeLength) != 0) {
        // A connected raw socket has a peer on Windows; Linux only knows it as kept here.
        const int err = errno;
        if (err != ENOTCONN || query != &::getpeername || !posix::KeptPeer(fd, &native)) {
            posix::FailWithErrno(err);
            return SOCKET_ERROR;
        }
    }
    const int size = posix::ToWindowsAddress(native, address, *length);
    if (size < 0) return SOCKET_ERROR;
    *length = size;
    return 0;
}

}  // namespace

int getsockname(SOCKET s, void* address, int* length) {
    return AddressOf(s, address, length, &::getsockname);
}

int getpeername(SOCKET s, void* address, int* length) {
    return AddressOf(s, address, length, &::getpeername);
}

int ioctlsocket(SOCKET s, uint32_t command, uint32_t* argument) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    if (!CheckDescriptor(fd)) return SOCKET_ERROR;
    if (argument == nullptr) return posix::Fail(kWsaEfault);
    switch (command) {
        case posix::win::kFionbio:
            // Notifications need a non-blocking socket; Windows refuses to undo that.
            if (*argument == 0 && (posix::SocketFlags(fd) & posix::kAsyncSelected) != 0) {
                return posix::Fail(kWsaEinval);
            }
            return SetNonBlocking(fd, *argument != 0) ? 0 : SOCKET_ERROR;
        case posix::win::kFionread: {
            if ((posix::SocketFlags(fd) & posix::kIcmpErrorQueue) != 0) {
                sockaddr_storage source;
                const size_t n = posix::TakeIcmpErrorDatagram(fd, true, nullptr, 0, &source);
                if (n > 0) {
                    *argument = static_cast<uint32_t>(n);
                    return 0;
                }
            }
            if (const size_t kept = posix::ReadAheadLength(fd); kept > 0) {
                *argument = static_cast<uint32_t>(kept);
                return 0;
            }
            if (posix::IsIcmpDatagram(fd)) return DatagramWaiting(fd, argument);
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) != 0) {
                posix::FailWithErrno(errno);
                return SOCKET_ERROR;
            }
            *argument = static_cast<uint32_t>(waiting);
            return 0;
        }
        case posix::win::kSioRcvall:
            // Linux sockets have no promiscuous receive mode to switch on.
            return posix::Fail(kWsaEopnotsupp);
        default:
            return posix::Fail(kWsaEinval);
    }
}

int WSAAsyncSelect(SOCKET s, HWND window, uint32_t message, int32_t events) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    if (!SetNonBlocking(fd, true)) return SOCKET_ERROR;
    const bool registered = posix::RegisterSocketNotification(fd, s, window, message, events);
    if (events == 0) {
        posix::UpdateSocketFlags(fd, 0, posix::kAsyncSelected);
        return 0;
    }
    if (!registered) return posix::Fail(kWsaEinval);
    posix::UpdateSocketFlags(fd, posix::kAsyncSelected, 0);
    return 0;
}

}  // namespace plat
