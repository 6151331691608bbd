// What the ICMP error tests against the test hosts of tests/netns/icmp_hosts.sh share: a
// raw socket made inside the router namespace, addresses of both families, the checks of
// an error datagram in its Windows form, and the fixture IcmpErrors.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "tests/platform/socket_test_support.h"
#include "tests/support/test_hosts.h"

namespace icmperrors {

using test::hosts::kPinger;
using test::hosts::kPinger6;
using test::hosts::kRouter;
using test::hosts::kRouter6;
using test::hosts::kSilent;
using test::hosts::kSilent6;

using namespace sockettest;

inline constexpr int kIpprotoRaw = 255;

#define REQUIRE_TEST_HOSTS()                            \
    do {                                                \
        const std::string why = test::WhyNoTestHosts(); \
        if (!why.empty()) GTEST_SKIP() << why;          \
    } while (false)

// A raw socket made inside the router namespace: the calling thread enters it only for
// the socket call, and the socket stays there.
inline plat::SOCKET RouterSocket(int family, int protocol) {
    const int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int router =
        open(("/run/netns/" + test::TestHostsPrefix() + "-r").c_str(), O_RDONLY | O_CLOEXEC);
    plat::SOCKET s = plat::INVALID_SOCKET;
    if (self >= 0 && router >= 0 && setns(router, CLONE_NEWNET) == 0) {
        s = plat::socket(family, plat::SOCK_RAW, protocol);
        if (setns(self, CLONE_NEWNET) != 0) abort();  // never run on in the wrong place
    }
    if (self >= 0) close(self);
    if (router >= 0) close(router);
    return s;
}

inline uint16_t NextIdentifier() {
    static std::atomic<uint16_t> counter{0};
    return static_cast<uint16_t>((getpid() * 151 + 0x4000 + counter++) & 0xFFFF);
}

inline size_t HeaderLength(int family) {
    return family == plat::AF_INET ? 20 : 0;
}

// The echo request as the engine frames it (ICMPv6 with the sending pseudo-header).
inline std::vector<uint8_t> Echo(const Address& to, uint16_t id, uint16_t seq) {
    constexpr size_t kPayload = 24;
    if (to.family == plat::AF_INET) return EchoRequest(8, id, seq, kPayload);
    const Address us = ParseAddress(kPinger6);
    return EchoRequest(128, id, seq, kPayload,
                       PseudoHeaderSum(us.bytes(), to.bytes(), 8 + kPayload));
}

class IcmpErrors : public WinsockTest {
  protected:
    void SetUp() override {
        WinsockTest::SetUp();
        REQUIRE_TEST_HOSTS();
    }

    // Opens a raw socket of the family, connected to target when asked; false to skip.
    bool Open(int family, const Address* connectTo) {
        sock.s = plat::socket(family, plat::SOCK_RAW,
                              family == plat::AF_INET ? plat::IPPROTO_ICMP : plat::IPPROTO_ICMPV6);
        if (!sock.valid()) {
            EXPECT_EQ(plat::WSAGetLastError(), kWsaEacces);
            return false;
        }
        if (connectTo != nullptr) {
            EXPECT_EQ(plat::connect(sock.s, connectTo->data(), connectTo->size()), 0)
                << plat::WSAGetLastError();
        }
        return true;
    }

    void SendTo(const Address& to, const std::vector<uint8_t>& echo, bool connected) {
        const int size = static_cast<int>(echo.size());
        const int sent = connected
                             ? plat::send(sock.s, echo.data(), size, 0)
                             : plat::sendto(sock.s, echo.data(), size, 0, to.data(), to.size());
        ASSERT_EQ(sent, size) << plat::WSAGetLastError();
    }

    // The next datagram with its source; empty after about 3 s without one.
    std::vector<uint8_t> Receive(Address* from) {
        if (!WaitReadable(sock.s, 3000)) return {};
        std::vector<uint8_t> d(2052);
        from->family = 0;
        int fromLength = sizeof from->v6;
        void* source = &from->v6;
        const int n =
            plat::recvfrom(sock.s, d.data(), static_cast<int>(d.size()), 0, source, &fromLength);
        if (n < 0) {
            ADD_FAILURE() << "recvfrom failed with " << plat::WSAGetLastError();
            return {};
        }
        uint16_t family;
        memcpy(&family, source, 2);
        from->family = family;
        if (family == plat::AF_INET) memcpy(&from->v4, source, sizeof from->v4);
        d.resize(static_cast<size_t>(n));
        return d;
    }

    // Reads up to 16 datagrams and returns the first ICMP error of the type that quotes
    // the echo request id; other traffic (neighbour discovery) is passed over.
    std::vector<uint8_t> ReceiveError(int family, uint8_t type, uint16_t id, Address* from) {
        const size_t header = HeaderLength(family);
        const size_t quotedId = header + 8 + (family == plat::AF_INET ? 20 : 40) + 4;
        for (int i = 0; i < 16; ++i) {
            std::vector<uint8_t> d = Receive(from);
            if (d.empty()) break;
            if (d.size() >= quotedId + 2 && d[header] == type && Get16(&d[quotedId]) == id) {
                return d;
            }
        }
        return {};
    }

    // Nothing else arrives: the socket does not even look readable, and a receive
    // reports that it would block, never an error.
    void ExpectNothingMore(int waitMillis = 300) {
        ASSERT_TRUE(SetNonBlocking(sock.s));
        EXPECT_FALSE(WaitReadable(sock.s, waitMillis)) << "the socket still looks readable";
        uint8_t b[2052];
        EXPECT_EQ(plat::recv(sock.s, b, sizeof b, 0), plat::SOCKET_ERROR);
        EXPECT_EQ(plat::WSAGetLastError(), plat::kWsaEwouldblock);
        int error = -1;
        int length = sizeof error;
        ASSERT_EQ(plat::getsockopt(sock.s, plat::SOL_SOCKET, plat::SO_ERROR, &error, &length), 0);
        EXPECT_EQ(error, 0);
    }

    Socket sock;
};

// One ICMP error datagram: checks every field the engine and a reader of the raw
// datagram rely on.
inline void CheckIpv4Error(const std::vector<uint8_t>& d, uint8_t type, uint8_t code,
                           const Address& offender, const Address& target,
                           const std::vector<uint8_t>& echo) {
    const Address us = ParseAddress(kPinger);
    ASSERT_GE(d.size(), 20u + 8 + 20 + 8);
    EXPECT_EQ(d[0], 0x45);
    EXPECT_EQ(Get16(&d[2]), d.size()) << "total length";
    EXPECT_EQ(d[9], 1) << "protocol";
    EXPECT_EQ(Checksum(d.data(), 20), 0) << "IP header checksum";
    EXPECT_EQ(memcmp(&d[12], offender.bytes(), 4), 0) << "source: the offender";
    EXPECT_EQ(memcmp(&d[16], us.bytes(), 4), 0) << "destination: us";
    const uint8_t* icmp = &d[20];
    EXPECT_EQ(icmp[0], type);
    EXPECT_EQ(icmp[1], code);
    EXPECT_EQ(Checksum(icmp, d.size() - 20), 0) << "ICMP checksum";
    const uint8_t* original = icmp + 8;
    EXPECT_EQ(original[0], 0x45);
    EXPECT_EQ(original[9], 1);
    EXPECT_EQ(memcmp(&original[12], us.bytes(), 4), 0) << "original source";
    EXPECT_EQ(memcmp(&original[16], target.bytes(), 4), 0) << "original destination";
    // The engine reads the data after the first 4 ICMP bytes: the identifier and sequence
    // number of the request are its bytes 28 to 31.
    const uint8_t* data = icmp + 4;
    EXPECT_EQ(data[24], 8) << "quoted type";
    EXPECT_EQ(memcmp(&data[28], &echo[4], 4), 0) << "quoted identifier and sequence";
    const size_t quoted = d.size() - 48;
    ASSERT_LE(quoted, echo.size());
    EXPECT_EQ(memcmp(&d[48], echo.data(), quoted), 0) << "quoted request";
}

inline void CheckIpv6Error(const std::vector<uint8_t>& d, uint8_t type, uint8_t code,
                           const Address& offender, const Address& target,
                           const std::vector<uint8_t>& echo) {
    const Address us = ParseAddress(kPinger6);
    ASSERT_GE(d.size(), 8u + 40 + 8);
    EXPECT_EQ(d[0], type);
    EXPECT_EQ(d[1], code);
    EXPECT_EQ(Checksum(d.data(), d.size(), PseudoHeaderSum(offender.bytes(), us.bytes(), d.size())),
              0)
        << "ICMPv6 checksum";
    const uint8_t* original = &d[8];
    EXPECT_EQ(original[0] >> 4, 6);
    EXPECT_EQ(Get16(&original[4]), d.size() - 48) << "original payload length";
    EXPECT_EQ(original[6], 58) << "original next header";
    EXPECT_EQ(memcmp(&original[8], us.bytes(), 16), 0) << "original source";
    EXPECT_EQ(memcmp(&original[24], target.bytes(), 16), 0) << "original destination";
    EXPECT_EQ(d[48], 128) << "quoted type";
    EXPECT_EQ(memcmp(&d[4 + 48], &echo[4], 4), 0) << "quoted identifier and sequence";
}

inline void CheckError(int family, const std::vector<uint8_t>& d, uint8_t type, uint8_t code,
                       const Address& offender, const Address& target,
                       const std::vector<uint8_t>& echo) {
    if (family == plat::AF_INET) {
        CheckIpv4Error(d, type, code, offender, target, echo);
    } else {
        CheckIpv6Error(d, type, code, offender, target, echo);
    }
}

}  // namespace icmperrors
