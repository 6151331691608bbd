// ICMP errors that a host of the test namespaces forges with a raw socket of its own: each
// kind arrives at the pinger's raw socket in its Windows form, and an error the peer sent
// itself arrives once.
#include "tests/platform/icmp_errors_fixture.h"

namespace {

using namespace icmperrors;

// ICMP errors of other kinds, forged by the router about a request to a silent host.
struct ForgedCase {
    const char* what;
    int family;
    uint8_t type;
    uint8_t code;
    uint8_t rest[4];  // the 4 bytes after the checksum: MTU, pointer or unused
};

constexpr ForgedCase kForgedCases[] = {
    {"time exceeded", plat::AF_INET, 11, 0, {0, 0, 0, 0}},
    {"fragmentation needed, MTU 1280", plat::AF_INET, 3, 4, {0, 0, 0x05, 0x00}},
    {"parameter problem at byte 8", plat::AF_INET, 12, 0, {8, 0, 0, 0}},
    {"port unreachable", plat::AF_INET, 3, 3, {0, 0, 0, 0}},
    {"network unreachable", plat::AF_INET, 3, 0, {0, 0, 0, 0}},
    {"IPv6 packet too big, MTU 1280", plat::AF_INET6, 2, 0, {0, 0, 0x05, 0x00}},
    {"IPv6 time exceeded", plat::AF_INET6, 3, 0, {0, 0, 0, 0}},
    {"IPv6 parameter problem at byte 6", plat::AF_INET6, 4, 0, {0, 0, 0, 6}},
    {"IPv6 port unreachable", plat::AF_INET6, 1, 4, {0, 0, 0, 0}},
};

// The datagram as the pinger sent it: its IP header and the echo request.
std::vector<uint8_t> OriginalDatagram(const Address& target, const std::vector<uint8_t>& echo) {
    std::vector<uint8_t> d;
    if (target.family == plat::AF_INET) {
        d.resize(20);
        d[0] = 0x45;
        Put16(&d[2], static_cast<uint16_t>(20 + echo.size()));
        Put16(&d[4], 0x1234);
        d[6] = 0x40;
        d[8] = 64;
        d[9] = 1;
        memcpy(&d[12], ParseAddress(kPinger).bytes(), 4);
        memcpy(&d[16], target.bytes(), 4);
        Put16(&d[10], Checksum(d.data(), 20));
    } else {
        d.resize(40);
        d[0] = 0x60;
        Put16(&d[4], static_cast<uint16_t>(echo.size()));
        d[6] = 58;
        d[7] = 64;
        memcpy(&d[8], ParseAddress(kPinger6).bytes(), 16);
        memcpy(&d[24], target.bytes(), 16);
    }
    d.insert(d.end(), echo.begin(), echo.end());
    return d;
}

// A complete IP datagram carrying an ICMP error from source to the pinger.
std::vector<uint8_t> ForgedError(const Address& source, uint8_t type, uint8_t code,
                                 const uint8_t* rest, const std::vector<uint8_t>& quote) {
    std::vector<uint8_t> icmp(8);
    icmp[0] = type;
    icmp[1] = code;
    memcpy(&icmp[4], rest, 4);
    icmp.insert(icmp.end(), quote.begin(), quote.end());
    std::vector<uint8_t> d;
    if (source.family == plat::AF_INET) {
        Put16(&icmp[2], Checksum(icmp.data(), icmp.size()));
        d.resize(20);
        d[0] = 0x45;
        Put16(&d[2], static_cast<uint16_t>(20 + icmp.size()));
        Put16(&d[4], 0xBEEF);  // tells the kernel's copy from a rebuilt datagram
        d[8] = 64;
        d[9] = 1;
        memcpy(&d[12], source.bytes(), 4);
        memcpy(&d[16], ParseAddress(kPinger).bytes(), 4);
        Put16(&d[10], Checksum(d.data(), 20));
    } else {
        const Address us = ParseAddress(kPinger6);
        Put16(&icmp[2], Checksum(icmp.data(), icmp.size(),
                                 PseudoHeaderSum(source.bytes(), us.bytes(), icmp.size())));
        d.resize(40);
        d[0] = 0x60;
        Put16(&d[4], static_cast<uint16_t>(icmp.size()));
        d[6] = 58;
        d[7] = 64;
        memcpy(&d[8], source.bytes(), 16);
        memcpy(&d[24], us.bytes(), 16);
    }
    d.insert(d.end(), icmp.begin(), icmp.end());
    return d;
}

class ForgedErrors : public IcmpErrors {
  protected:
    // Sends the pinger an ICMP error from source quoting the request to target.
    void Forge(const Address& source, const Address& target, uint8_t type, uint8_t code,
               const uint8_t* rest, const std::vector<uint8_t>& echo) {
        Socket router{RouterSocket(source.family, kIpprotoRaw)};
        ASSERT_TRUE(router.valid()) << plat::WSAGetLastError();
        const std::vector<uint8_t> d =
            ForgedError(source, type, code, rest, OriginalDatagram(target, echo));
        const Address pinger = ParseAddress(source.family == plat::AF_INET ? kPinger : kPinger6);
        const int size = static_cast<int>(d.size());
        ASSERT_EQ(plat::sendto(router.s, d.data(), size, 0, pinger.data(), pinger.size()), size)
            << plat::WSAGetLastError();
    }
};

TEST_F(ForgedErrors, EachKindArrivesInItsWindowsForm) {
    for (const ForgedCase& c : kForgedCases) {
        SCOPED_TRACE(c.what);
        const Address target = ParseAddress(c.family == plat::AF_INET ? kSilent : kSilent6);
        const Address router = ParseAddress(c.family == plat::AF_INET ? kRouter : kRouter6);
        if (!Open(c.family, &target)) GTEST_SKIP() << kNeedRawSockets;
        const std::vector<uint8_t> echo = Echo(target, NextIdentifier(), 1);
        SendTo(target, echo, true);
        Forge(router, target, c.type, c.code, c.rest, echo);
        Address from{};
        const std::vector<uint8_t> d = Receive(&from);
        ASSERT_FALSE(d.empty()) << "no datagram";
        CheckError(c.family, d, c.type, c.code, router, target, echo);
        const size_t header = HeaderLength(c.family);
        ASSERT_GE(d.size(), header + 8);
        EXPECT_EQ(memcmp(&d[header + 4], c.rest, 4), 0) << "the 4 bytes after the checksum";
        ExpectNothingMore();
        plat::closesocket(sock.s);
        sock.s = plat::INVALID_SOCKET;
    }
}

// An error from the peer itself reaches a connected socket as data already; the copy
// in the error queue must not make a second datagram or an error.
TEST_F(ForgedErrors, ErrorFromThePeerArrivesOnce) {
    for (int family : {plat::AF_INET, plat::AF_INET6}) {
        SCOPED_TRACE(family);
        const Address peer = ParseAddress(family == plat::AF_INET ? kSilent : kSilent6);
        if (!Open(family, &peer)) GTEST_SKIP() << kNeedRawSockets;
        const std::vector<uint8_t> echo = Echo(peer, NextIdentifier(), 1);
        SendTo(peer, echo, true);
        const uint8_t type = family == plat::AF_INET ? 3 : 1;
        const uint8_t code = family == plat::AF_INET ? 1 : 3;
        const uint8_t rest[4] = {};
        Forge(peer, peer, type, code, rest, echo);
        Address from{};
        const std::vector<uint8_t> d = Receive(&from);
        ASSERT_FALSE(d.empty()) << "no datagram";
        const size_t header = HeaderLength(family);
        EXPECT_EQ(d[header], type);
        EXPECT_EQ(d[header + 1], code);
        if (family == plat::AF_INET) {
            EXPECT_EQ(Get16(&d[4]), 0xBEEF) << "the kernel's copy";
        }
        ExpectNothingMore(500);
        plat::closesocket(sock.s);
        sock.s = plat::INVALID_SOCKET;
    }
}

}  // namespace
