/*
 * Translates the Windows setsockopt and getsockopt calls onto Linux sockets. FindOption looks up
 * the caller's level and name in a fixed table, which gives the Linux level and name and a Kind.
 * The Kind picks how the value is converted in each direction: buffer sizes are halved on read,
 * milliseconds become a timeval, don't-fragment becomes a path MTU mode on IPv4, and type of
 * service becomes the traffic class on IPv6. Failures are recorded as Windows error numbers and
 * return SOCKET_ERROR. Two further queries read the raw receive buffer size and the kernel's drop
 * counter.
 */
#include "platform/posix/socket_internal.h"

#include <errno.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/winsock_errors.h"

namespace plat {

namespace {

// Windows options beyond the ones the layers above name.
constexpr int kWinSoReuseAddr = 0x0004;
constexpr int kWinSoKeepAlive = 0x0008;
constexpr int kWinSoSndTimeo = 0x1005;
constexpr int kWinSoRcvTimeo = 0x1006;
constexpr int kWinSoType = 0x1008;
constexpr int kWinIpHdrIncl = 2;
constexpr int kWinIpv6DontFrag = 14;
constexpr int kWinIpv6V6Only = 27;

// Chooses the conversion in both setsockopt and getsockopt. setsockopt refuses kReadOnly and
// kSocketError with the same error it gives an unknown option.
enum class Kind {
    kInt,           // passed through
    kBufferSize,    // Linux doubles what is set and reads back the doubled size
    kMilliseconds,  // a Windows DWORD of milliseconds, a Linux timeval
    kSocketError,   // read only, an errno turned into a Windows number
    kReadOnly,
    kDontFragment,  // a flag on Windows, a path MTU discovery mode on Linux
    kTos,           // the traffic class on an IPv6 socket
};

// One table row. The Linux level and name go straight to the system call, except for kDontFragment
// and kTos, where the socket's family picks the pair at call time.
struct Option {
    int windowsLevel;
    int windowsName;
    int level;
    int name;
    Kind kind;
};

namespace win = posix::win;

// Searched linearly and the first match wins. A Windows pair missing from this table is refused
// with kWsaEnoprotoopt by both set and get.
constexpr Option kOptions[] = {
    {win::kSolSocket, win::kSoDontRoute, SOL_SOCKET, SO_DONTROUTE, Kind::kInt},
    {win::kSolSocket, win::kSoBroadcast, SOL_SOCKET, SO_BROADCAST, Kind::kInt},
    {win::kSolSocket, win::kSoSndBuf, SOL_SOCKET, SO_SNDBUF, Kind::kBufferSize},
    {win::kSolSocket, win::kSoRcvBuf, SOL_SOCKET, SO_RCVBUF, Kind::kBufferSize},
    {win::kSolSocket, win::kSoError, SOL_SOCKET, SO_ERROR, Kind::kSocketError},
    {win::kSolSocket, kWinSoReuseAddr, SOL_SOCKET, SO_REUSEADDR, Kind::kInt},
    {win::kSolSocket, kWinSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE, Kind::kInt},
    {win::kSolSocket, kWinSoSndTimeo, SOL_SOCKET, SO_SNDTIMEO, Kind::kMilliseconds},
    {win::kSolSocket, kWinSoRcvTimeo, SOL_SOCKET, SO_RCVTIMEO, Kind::kMilliseconds},
    {win::kSolSocket, kWinSoType, SOL_SOCKET, SO_TYPE, Kind::kReadOnly},
    {win::kIpprotoIp, kWinIpHdrIncl, IPPROTO_IP, IP_HDRINCL, Kind::kInt},
    {win::kIpprotoIp, win::kIpTos, IPPROTO_IP, IP_TOS, Kind::kTos},
    {win::kIpprotoIp, win::kIpTtl, IPPROTO_IP, IP_TTL, Kind::kInt},
    {win::kIpprotoIp, win::kIpMulticastTtl, IPPROTO_IP, IP_MULTICAST_TTL, Kind::kInt},
    {win::kIpprotoIp, win::kIpDontFragment, IPPROTO_IP, IP_MTU_DISCOVER, Kind::kDontFragment},
    {win::kIpprotoIpv6, win::kIpv6UnicastHops, IPPROTO_IPV6, IPV6_UNICAST_HOPS, Kind::kInt},
    {win::kIpprotoIpv6, win::kIpv6MulticastHops, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, Kind::kInt},
    {win::kIpprotoIpv6, kWinIpv6DontFrag, IPPROTO_IPV6, IPV6_DONTFRAG, Kind::kInt},
    {win::kIpprotoIpv6, kWinIpv6V6Only, IPPROTO_IPV6, IPV6_V6ONLY, Kind::kInt},
};

const Option* FindOption(int level, int name) {
    for (const Option& o : kOptions) {
        if (o.windowsLevel == level && o.windowsName == name) return &o;
    }
    return nullptr;
}

// A failed SO_DOMAIN query counts as not IPv6, so such a socket takes the IPv4 path for
// kDontFragment and kTos.
bool IsIpv6Socket(int fd) {
    int domain = AF_UNSPEC;
    socklen_t n = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) == 0 && domain == AF_INET6;
}

// The mode a new IPv4 socket starts with, which the system setting decides.
int DefaultPmtuMode() {
    // When the file cannot be opened or read, 0 is assumed, which gives IP_PMTUDISC_WANT.
    // Switching don't-fragment off restores this mode rather than a fixed one.
    int noDiscovery = 0;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_no_pmtu_disc", "re")) {
        if (fscanf(f, "%d", &noDiscovery) != 1) noDiscovery = 0;
        fclose(f);
    }
    return noDiscovery != 0 ? IP_PMTUDISC_DONT : IP_PMTUDISC_WANT;
}

bool SetInt(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) == 0) return true;
    posix::FailWithErrno(errno);
    return false;
}

// The value is zeroed before the call, so a failed or short read never leaves stale bytes in it.
bool GetInt(int fd, int level, int name, int* value) {
    socklen_t n = sizeof *value;
    *value = 0;
    if (::getsockopt(fd, level, name, value, &n) == 0) return true;
    posix::FailWithErrno(errno);
    return false;
}

// Every socket starts with it off: switching it off on a socket made here where it was
// never on takes no system call.
bool SetDontRoute(int fd, bool on) {
    const uint16_t flags = posix::SocketFlags(fd);
    // Example: with only kMadeHere set, the mask equals kMadeHere and nothing is called. With
    // kDontRoute also set, the mask holds both bits, so the option really is switched off.
    if (!on && (flags & (posix::kMadeHere | posix::kDontRoute)) == posix::kMadeHere) return true;
    if (!SetInt(fd, SOL_SOCKET, SO_DONTROUTE, on ? 1 : 0)) return false;
    // Keeps kDontRoute in step with the kernel, so the shortcut above stays correct.
    posix::UpdateSocketFlags(fd, on ? posix::kDontRoute : 0, on ? 0 : posix::kDontRoute);
    return true;
}

}  // namespace

// Values are 4-byte integers (a Windows DWORD or BOOL); a shorter value is one byte.
int setsockopt(SOCKET s, int level, int name, const void* value, int length) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    // A zero or negative length is refused before any byte is read.
    if (value == nullptr || length <= 0) return posix::Fail(kWsaEfault);
    const Option* option = FindOption(level, name);
    if (option == nullptr) return posix::Fail(kWsaEnoprotoopt);
    int v = 0;
    // Four bytes or more: the first four are read and the rest ignored. A length of 1 to 3 reads
    // only the first byte, giving a value from 0 to 255.
    if (length >= 4) {
        memcpy(&v, value, sizeof v);
    } else {
        v = *static_cast<const uint8_t*>(value);
    }
    switch (option->kind) {
        case Kind::kInt:
            // SO_DONTROUTE goes through SetDontRoute so the flag word records it.
            if (option->name == SO_DONTROUTE) return SetDontRoute(fd, v != 0) ? 0 : SOCKET_ERROR;
            return SetInt(fd, option->level, option->name, v) ? 0 : SOCKET_ERROR;
        case Kind::kBufferSize:
            // Windows takes any size; Linux caps it at net.core.*mem_max unless the process
            // may override that.
            if (::setsockopt(fd, SOL_SOCKET,
                             option->name == SO_RCVBUF ? SO_RCVBUFFORCE : SO_SNDBUFFORCE, &v,
                             sizeof v) == 0) {
                return 0;
            }
            // When the forcing option fails, the plain option is tried, which the kernel caps.
            // Only that call's failure is reported.
            return SetInt(fd, option->level, option->name, v) ? 0 : SOCKET_ERROR;
        case Kind::kMilliseconds: {
            // The value is taken as an unsigned DWORD. For example, 1500 gives a timeval of 1
            // second and 500000 microseconds.
            const uint32_t ms = static_cast<uint32_t>(v);
            ::timeval tv{static_cast<time_t>(ms / 1000),
                         static_cast<suseconds_t>(ms % 1000) * 1000};
            if (::setsockopt(fd, option->level, option->name, &tv, sizeof tv) == 0) return 0;
            posix::FailWithErrno(errno);
            return SOCKET_ERROR;
        }
        case Kind::kSocketError:
        case Kind::kReadOnly:
            return posix::Fail(kWsaEnoprotoopt);
        case Kind::kDontFragment:
            // On IPv6 the flag maps directly onto IPV6_DONTFRAG. On IPv4, on means IP_PMTUDISC_DO
            // and off means the system's default mode.
            if (IsIpv6Socket(fd)) {
                return SetInt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, v != 0 ? 1 : 0) ? 0 : SOCKET_ERROR;
            }
            return SetInt(fd, IPPROTO_IP, IP_MTU_DISCOVER,
                          v != 0 ? IP_PMTUDISC_DO : DefaultPmtuMode())
                       ? 0
                       : SOCKET_ERROR;
        case Kind::kTos:
            // The layers above set the type of service at the IPv4 level for both families.
            if (IsIpv6Socket(fd)) {
                return SetInt(fd, IPPROTO_IPV6, IPV6_TCLASS, v) ? 0 : SOCKET_ERROR;
            }
            return SetInt(fd, IPPROTO_IP, IP_TOS, v) ? 0 : SOCKET_ERROR;
    }
    // Reached only for a Kind value the switch does not name.
    return posix::Fail(kWsaEnoprotoopt);
}

int getsockopt(SOCKET s, int level, int name, void* value, int* length) {
    if (!posix::RequireStarted()) return SOCKET_ERROR;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return SOCKET_ERROR;
    // A zero or negative buffer length is refused, as is a missing value or length pointer.
    if (value == nullptr || length == nullptr || *length <= 0) return posix::Fail(kWsaEfault);
    const Option* option = FindOption(level, name);
    if (option == nullptr) return posix::Fail(kWsaEnoprotoopt);
    int v = 0;
    switch (option->kind) {
        case Kind::kInt:
        case Kind::kReadOnly:
            if (!GetInt(fd, option->level, option->name, &v)) return SOCKET_ERROR;
            // What the caller asked for and is given the behaviour of.
            if (option->name == SO_TYPE && posix::IsIcmpDatagram(fd)) v = SOCK_RAW;
            break;
        case Kind::kBufferSize:
            if (!GetInt(fd, option->level, option->name, &v)) return SOCKET_ERROR;
            v /= 2;  // what was set, as Windows reads it back
            break;
        case Kind::kMilliseconds: {
            ::timeval tv{};
            socklen_t n = sizeof tv;
            if (::getsockopt(fd, option->level, option->name, &tv, &n) != 0) {
                posix::FailWithErrno(errno);
                return SOCKET_ERROR;
            }
            // Example: a timeval of 2 seconds and 250000 microseconds reads back as 2250.
            v = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
            break;
        }
        case Kind::kSocketError: {
            int err = 0;
            if (!GetInt(fd, option->level, option->name, &err)) return SOCKET_ERROR;
            // On a raw ICMP socket such an error stood for an answer received as data.
            const bool answer =
                (posix::SocketFlags(fd) & posix::kIcmpErrorQueue) != 0 && posix::IsIcmpErrno(err);
            // An ICMP errno on a socket that reads its ICMP errors is reported as no error. Any
            // other error is converted by FailWithErrno, and the Windows number is read back, so
            // it is also left as the last error.
            if (err == 0 || answer) {
                v = 0;
            } else {
                posix::FailWithErrno(err);
                v = WSAGetLastError();
            }
            break;
        }
        case Kind::kDontFragment:
            if (IsIpv6Socket(fd)) {
                if (!GetInt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &v)) return SOCKET_ERROR;
                v = v != 0 ? 1 : 0;
            } else {
                if (!GetInt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v)) return SOCKET_ERROR;
                // IP_PMTUDISC_PROBE counts as on as well. WANT, DONT and any other mode read back
                // as 0.
                v = v == IP_PMTUDISC_DO || v == IP_PMTUDISC_PROBE ? 1 : 0;
            }
            break;
        case Kind::kTos:
            if (IsIpv6Socket(fd)) {
                if (!GetInt(fd, IPPROTO_IPV6, IPV6_TCLASS, &v)) return SOCKET_ERROR;
            } else {
                if (!GetInt(fd, IPPROTO_IP, IP_TOS, &v)) return SOCKET_ERROR;
            }
            break;
    }
    // A buffer of 4 bytes or more gets the whole int and a length of 4. A shorter buffer gets the
    // value modulo 256 and a length of 1; for example, 4096 reads back as 0.
    if (*length >= 4) {
        memcpy(value, &v, sizeof v);
        *length = 4;
    } else {
        *static_cast<uint8_t*>(value) = static_cast<uint8_t>(v);
        *length = 1;
    }
    return 0;
}

// Returns the kernel's number as it stands, not halved the way getsockopt reports SO_RCVBUF. A
// null output pointer gives false without recording an error.
bool SocketReceiveBufferSize(SOCKET s, int64_t* bytes) {
    if (!posix::RequireStarted() || bytes == nullptr) return false;
    const int fd = posix::DescriptorOf(s);
    int value = 0;
    if (fd < 0 || !GetInt(fd, SOL_SOCKET, SO_RCVBUF, &value)) return false;
    *bytes = value;
    return true;
}

bool SocketDropCount(SOCKET s, uint64_t* drops) {
    if (!posix::RequireStarted() || drops == nullptr) return false;
    const int fd = posix::DescriptorOf(s);
    if (fd < 0) return false;
    // The kernel's memory account of the socket, the drops counter among it.
    uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t n = sizeof meminfo;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &n) != 0) {
        posix::FailWithErrno(errno);
        return false;
    }
    // The kernel may return fewer entries than this header counts. Without the drops entry the
    // answer is false, and no error is recorded.
    if (n < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) return false;
    *drops = meminfo[SK_MEMINFO_DROPS];
    return true;
}

}  // namespace plat
