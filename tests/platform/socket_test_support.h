// What the socket tests share: Windows Sockets started per test, sockets closed on every
// path, ICMP messages framed and checked the way the engine does it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/module.h"
#include "platform/sockets.h"
#include "platform/winsock_errors.h"
#include "tests/support/internet_checksum.h"

namespace sockettest {

using plat::kWsaEacces;
using plat::kWsaEaddrinuse;
using plat::kWsaEaddrnotavail;
using plat::kWsaEafnosupport;
using plat::kWsaEmsgsize;
using plat::kWsaEnoprotoopt;
using plat::kWsaEopnotsupp;
using plat::kWsaEsocktnosupport;
using plat::kWsaTypeNotFound;

inline constexpr const char* kNeedRawSockets = "raw ICMP sockets need root or CAP_NET_RAW";

class WinsockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::WSADATA data{};
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
    }
    void TearDown() override { EXPECT_EQ(plat::WSACleanup(), 0); }
};

// Closes its socket when the test ends, whichever way.
struct Socket {
    plat::SOCKET s = plat::INVALID_SOCKET;
    Socket() = default;
    explicit Socket(plat::SOCKET value) : s(value) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (s != plat::INVALID_SOCKET) plat::closesocket(s);
    }
    bool valid() const { return s != plat::INVALID_SOCKET; }
};

// Skips the test where raw sockets are not allowed; fails on any other reason.
#define OPEN_RAW_OR_SKIP(var, family, protocol)                     \
    Socket var{plat::socket((family), plat::SOCK_RAW, (protocol))}; \
    if (!var.valid()) {                                             \
        if (plat::WSAGetLastError() == ::sockettest::kWsaEacces) {  \
            GTEST_SKIP() << ::sockettest::kNeedRawSockets;          \
        }                                                           \
        FAIL() << "socket failed with " << plat::WSAGetLastError(); \
    }

inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(Get16(p)) << 16 | Get16(p + 2);
}

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The tests' RFC 1071 checksum, continuing an earlier sum (a pseudo-header) when given,
// and the IPv6 pseudo-header's sum, under the names these tests use.
inline uint16_t Checksum(const uint8_t* data, size_t length, uint32_t sum = 0) {
    return test::InternetChecksum(data, length, sum);
}
inline uint32_t PseudoHeaderSum(const uint8_t* source, const uint8_t* destination, size_t length) {
    return test::Ipv6PseudoHeaderSum(source, destination, static_cast<uint32_t>(length));
}

// An echo request (type 8, or 128 for ICMPv6) with a recognisable payload. The IPv4
// checksum is filled in; for ICMPv6 pass the pseudo-header sum.
inline std::vector<uint8_t> EchoRequest(uint8_t type, uint16_t id, uint16_t seq, size_t payload,
                                        uint32_t pseudoSum = 0) {
    std::vector<uint8_t> m(8 + payload);
    m[0] = type;
    Put16(&m[4], id);
    Put16(&m[6], seq);
    for (size_t i = 0; i < payload; ++i)
        m[8 + i] = static_cast<uint8_t>('a' + i % 26);
    Put16(&m[2], Checksum(m.data(), m.size(), pseudoSum));
    return m;
}

inline plat::sockaddr_in V4(const char* dotted, uint16_t port = 0) {
    plat::sockaddr_in a{};
    a.sin_family = plat::AF_INET;
    a.sin_port = static_cast<uint16_t>(port >> 8 | (port & 0xFF) << 8);
    a.sin_addr = plat::inet_addr(dotted);
    return a;
}

inline uint16_t PortOf(const void* address) {
    uint8_t b[4];
    memcpy(b, address, 4);
    return Get16(b + 2);
}

// The built-in ws2_32 resolver functions, as the engine looks them up.
struct Resolver {
    plat::GetAddrInfoFn getaddrinfo = nullptr;
    plat::FreeAddrInfoFn freeaddrinfo = nullptr;
    plat::GetNameInfoFn getnameinfo = nullptr;
    plat::GetHostByAddrFn gethostbyaddr = nullptr;
    Resolver() {
        void* module = plat::LoadLibraryA("WS2_32.DLL");
        if (module == nullptr) return;
        getaddrinfo =
            reinterpret_cast<plat::GetAddrInfoFn>(plat::GetProcAddress(module, "getaddrinfo"));
        freeaddrinfo =
            reinterpret_cast<plat::FreeAddrInfoFn>(plat::GetProcAddress(module, "freeaddrinfo"));
        getnameinfo =
            reinterpret_cast<plat::GetNameInfoFn>(plat::GetProcAddress(module, "getnameinfo"));
        gethostbyaddr =
            reinterpret_cast<plat::GetHostByAddrFn>(plat::GetProcAddress(module, "gethostbyaddr"));
    }
};

// A numeric IPv6 address in the Windows layout; family 0 when the text is no address.
inline plat::sockaddr_in6 V6(const char* text) {
    plat::sockaddr_in6 a{};
    Resolver r;
    plat::addrinfo hints{};
    hints.ai_family = plat::AF_INET6;
    hints.ai_flags = 0x4;  // AI_NUMERICHOST
    plat::addrinfo* found = nullptr;
    if (r.getaddrinfo != nullptr && r.getaddrinfo(text, nullptr, &hints, &found) == 0) {
        memcpy(&a, found->ai_addr, sizeof a);
        r.freeaddrinfo(found);
    }
    return a;
}

// An address of either family, in the form a socket call takes.
struct Address {
    int family;
    plat::sockaddr_in v4;
    plat::sockaddr_in6 v6;
    const void* data() const {
        return family == plat::AF_INET ? static_cast<const void*>(&v4) : &v6;
    }
    int size() const { return family == plat::AF_INET ? 16 : 28; }
    const uint8_t* bytes() const {
        return family == plat::AF_INET ? reinterpret_cast<const uint8_t*>(&v4.sin_addr)
                                       : v6.sin6_addr;
    }
};

inline Address ParseAddress(const char* text) {
    Address a{};
    if (strchr(text, ':') != nullptr) {
        a.family = plat::AF_INET6;
        a.v6 = V6(text);
    } else {
        a.family = plat::AF_INET;
        a.v4 = V4(text);
    }
    return a;
}

// Waits up to millis for s to become readable.
inline bool WaitReadable(plat::SOCKET s, int millis) {
    plat::fd_set read{};
    read.fd_count = 1;
    read.fd_array[0] = s;
    plat::timeval tv{millis / 1000, (millis % 1000) * 1000};
    return plat::select(0, &read, nullptr, nullptr, &tv) == 1;
}

inline bool SetNonBlocking(plat::SOCKET s) {
    uint32_t on = 1;
    return plat::ioctlsocket(s, plat::FIONBIO, &on) == 0;
}

}  // namespace sockettest
