/*
 * Translates socket addresses between the Windows layout the engine uses and Linux's
 * sockaddr_storage, and compares two Linux addresses by host alone. Both conversions check the
 * family and length, copy the bytes, and put in the other system's family number. On failure they
 * set the Windows Sockets error through WSASetLastError and return false or -1.
 */
#include "platform/posix/socket_internal.h"

#include <netinet/in.h>
#include <string.h>

#include "platform/winsock_errors.h"

namespace plat::posix {

namespace {

// The IPv6 address of RFC 2553 had no scope id; Windows still takes it.
constexpr int kShortIn6Length = 24;

}  // namespace

// Fewer than 2 bytes cannot hold the family field. outLength always gets the full Linux size for
// the family.
bool ToLinuxAddress(const void* address, int length, sockaddr_storage* out, socklen_t* outLength) {
    if (address == nullptr || length < 2) {
        WSASetLastError(kWsaEfault);
        return false;
    }
    uint16_t family;
    memcpy(&family, address, sizeof family);
    // Zeroing first means a 24-byte IPv6 address gets a scope id of 0.
    memset(out, 0, sizeof *out);
    if (family == win::kAfInet) {
        if (length < static_cast<int>(sizeof(plat::sockaddr_in))) {
            WSASetLastError(kWsaEfault);
            return false;
        }
        memcpy(out, address, sizeof(plat::sockaddr_in));
        out->ss_family = AF_INET;
        *outLength = sizeof(::sockaddr_in);
        return true;
    }
    if (family == win::kAfInet6) {
        if (length < kShortIn6Length) {
            WSASetLastError(kWsaEfault);
            return false;
        }
        // Copies the shorter of the given length and the full structure. A length of 24 copies 24
        // bytes; a length of 100 copies sizeof(plat::sockaddr_in6).
        const size_t n = length < static_cast<int>(sizeof(plat::sockaddr_in6))
                             ? static_cast<size_t>(length)
                             : sizeof(plat::sockaddr_in6);
        memcpy(out, address, n);
        out->ss_family = AF_INET6;
        *outLength = sizeof(::sockaddr_in6);
        return true;
    }
    WSASetLastError(kWsaEafnosupport);
    return false;
}

// Returns the number of bytes written to out.
int ToWindowsAddress(const sockaddr_storage& address, void* out, int outLength) {
    uint16_t family;
    int size;
    if (address.ss_family == AF_INET) {
        family = win::kAfInet;
        size = sizeof(plat::sockaddr_in);
    } else if (address.ss_family == AF_INET6) {
        family = win::kAfInet6;
        size = sizeof(plat::sockaddr_in6);
    } else {
        WSASetLastError(kWsaEafnosupport);
        return -1;
    }
    if (out == nullptr || outLength < size) {
        WSASetLastError(kWsaEfault);
        return -1;
    }
    // Both layouts agree with Linux's byte for byte apart from the family number.
    static_assert(sizeof(plat::sockaddr_in) == sizeof(::sockaddr_in));
    static_assert(sizeof(plat::sockaddr_in6) == sizeof(::sockaddr_in6));
    memcpy(out, &address, static_cast<size_t>(size));
    // This must come after the whole copy. In the other order, the Linux family bytes would
    // overwrite the Windows family number.
    memcpy(out, &family, sizeof family);
    return size;
}

// Ports and scope ids are ignored. Families other than IPv4 and IPv6 never compare equal.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        return reinterpret_cast<const ::sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const ::sockaddr_in&>(b).sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        return memcmp(&reinterpret_cast<const ::sockaddr_in6&>(a).sin6_addr,
                      &reinterpret_cast<const ::sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

}  // namespace plat::posix
