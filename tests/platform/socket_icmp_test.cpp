// Raw ICMP sockets on loopback: what the engine sends and what it reads back, with the
// IPv4 header in front of IPv4 datagrams and none in front of ICMPv6 ones.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/socket_test_support.h"

namespace {

using namespace sockettest;

// Mixes the process id into the identifier and adds a per-process counter, so each call in one run
// gives a different value. The 16-bit atomic wraps after 65536 calls. Example: pid 1000 gives
// 131000 & 0xFFFF = 65464 on the first call and 65465 on the next. ReceiveIcmp keys on this value
// to pass over other tests' traffic on loopback.
uint16_t NextIdentifier() {
    static std::atomic<uint16_t> counter{0};
    return static_cast<uint16_t>((getpid() * 131 + counter++) & 0xFFFF);
}

// Reads datagrams (at most 16, for at most about 2 s each) until one has the ICMP type
// wanted and carries identifier id; returns it, empty when none came.
std::vector<uint8_t> ReceiveIcmp(plat::SOCKET s, size_t headerLength, uint8_t type, uint16_t id,
                                 void* from = nullptr, int* fromLength = nullptr) {
    // Other datagrams on loopback are skipped rather than failed: this socket's own requests, or
    // echoes from other processes. After 16 datagrams, or one wait of 2 s with nothing, the result
    // is empty.
    for (int i = 0; i < 16; ++i) {
        if (!WaitReadable(s, 2000)) break;
        // A fresh buffer for each datagram, cut down to the received length below, so a returned
        // vector is exactly one datagram.
        std::vector<uint8_t> d(2052);
        // Only callers that pass from learn the sender. The others use recv, which also works on a
        // connected socket.
        const int n = from != nullptr ? plat::recvfrom(s, d.data(), static_cast<int>(d.size()), 0,
                                                       from, fromLength)
                                      : plat::recv(s, d.data(), static_cast<int>(d.size()), 0);
        if (n < 0) {
            ADD_FAILURE() << "receive failed with " << plat::WSAGetLastError();
            break;
        }
        d.resize(static_cast<size_t>(n));
        // headerLength is 20 when the IPv4 header comes first and 0 for ICMPv6. So the ICMP type
        // is at d[headerLength] and the identifier at d[headerLength + 4]. Example: an IPv4 echo
        // reply has d[20] == 0 and its identifier in d[24..25].
        if (d.size() >= headerLength + 8 && d[headerLength] == type &&
            Get16(&d[headerLength + 4]) == id) {
            return d;
        }
    }
    return {};
}

// Passed as recv flags to peek: the datagram is copied out but stays queued for the next receive.
constexpr int kMsgPeek = 2;

class socketRawIcmp : public WinsockTest {};

TEST_F(socketRawIcmp, ConnectedIpv4EchoReplyCarriesItsIpHeader) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET, plat::IPPROTO_ICMP);
    const plat::sockaddr_in to = V4("127.0.0.1");
    ASSERT_EQ(plat::connect(sock.s, &to, sizeof to), 0) << plat::WSAGetLastError();
    plat::sockaddr_in peer{};
    int peerLength = sizeof peer;
    ASSERT_EQ(plat::getpeername(sock.s, &peer, &peerLength), 0) << plat::WSAGetLastError();
    EXPECT_EQ(peer.sin_family, plat::AF_INET);
    EXPECT_EQ(peer.sin_addr, to.sin_addr);
    const uint16_t id = NextIdentifier();
    const std::vector<uint8_t> echo = EchoRequest(8, id, 7, 32);
    // Checks the helper's own request before sending it. A message whose checksum field is right
    // sums to 0 over its whole length.
    ASSERT_EQ(Checksum(echo.data(), echo.size()), 0);
    const int size = static_cast<int>(echo.size());
    ASSERT_EQ(plat::send(sock.s, echo.data(), size, 0), size) << plat::WSAGetLastError();

    const std::vector<uint8_t> d = ReceiveIcmp(sock.s, 20, 0, id);
    // The 20-byte IPv4 header plus the echoed message: 20 + 8 + 32 = 60 bytes.
    ASSERT_EQ(d.size(), 20 + echo.size());
    // 0x45 is version 4 with a five-word (20-byte) header, so the ICMP offsets used below hold.
    EXPECT_EQ(d[0], 0x45);
    EXPECT_EQ(d[9], 1);  // ICMP
    EXPECT_EQ(Checksum(d.data(), 20), 0) << "IP header checksum";
    uint32_t source;
    // Bytes 12 to 15 are the source address in network order, copied out to compare with
    // inet_addr's result.
    memcpy(&source, &d[12], 4);
    EXPECT_EQ(source, plat::inet_addr("127.0.0.1"));
    EXPECT_EQ(d[21], 0);  // code
    EXPECT_EQ(Checksum(&d[20], d.size() - 20), 0) << "ICMP checksum";
    // The sequence number is at ICMP offset 6, here 20 + 6. It must be the 7 that was sent.
    EXPECT_EQ(Get16(&d[26]), 7);
    EXPECT_EQ(memcmp(&d[28], &echo[8], echo.size() - 8), 0) << "echoed data";
}

TEST_F(socketRawIcmp, UnconnectedIpv4ReplyNamesItsSender) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET, plat::IPPROTO_ICMP);
    const plat::sockaddr_in to = V4("127.0.0.1");
    const uint16_t id = NextIdentifier();
    const std::vector<uint8_t> echo = EchoRequest(8, id, 1, 8);
    const int size = static_cast<int>(echo.size());
    ASSERT_EQ(plat::sendto(sock.s, echo.data(), size, 0, &to, sizeof to), size);
    plat::sockaddr_in from{};
    int fromLength = sizeof from;
    const std::vector<uint8_t> d = ReceiveIcmp(sock.s, 20, 0, id, &from, &fromLength);
    ASSERT_FALSE(d.empty());
    // 16 is the size of a sockaddr_in, so recvfrom reports the full IPv4 address length.
    EXPECT_EQ(fromLength, 16);
    EXPECT_EQ(from.sin_family, plat::AF_INET);
    EXPECT_EQ(from.sin_addr, plat::inet_addr("127.0.0.1"));
    // Connected afterwards, it reads everything its peer sends again: on loopback its own
    // requests too, which an unconnected socket need not see.
    ASSERT_EQ(plat::connect(sock.s, &to, sizeof to), 0) << plat::WSAGetLastError();
    // A new identifier, so the reply and request already seen under id cannot match the search
    // below.
    const uint16_t next = NextIdentifier();
    const std::vector<uint8_t> again = EchoRequest(8, next, 2, 8);
    ASSERT_EQ(plat::send(sock.s, again.data(), size, 0), size) << plat::WSAGetLastError();
    // Type 8: the search is for the request itself, not its reply.
    EXPECT_FALSE(ReceiveIcmp(sock.s, 20, 8, next).empty()) << "the request's own copy";
}

// The request itself passes through loopback and reaches the raw socket too, with the
// header the options asked for.
TEST_F(socketRawIcmp, TtlAndTosReachTheIpHeader) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET, plat::IPPROTO_ICMP);
    const int ttl = 17;
    const int tos = 0x28;
    ASSERT_EQ(plat::setsockopt(sock.s, plat::IPPROTO_IP, plat::IP_TTL, &ttl, sizeof ttl), 0);
    ASSERT_EQ(plat::setsockopt(sock.s, plat::IPPROTO_IP, plat::IP_TOS, &tos, sizeof tos), 0);
    // got and length are reused for both options; length stays the size of an int.
    int got = 0;
    int length = sizeof got;
    ASSERT_EQ(plat::getsockopt(sock.s, plat::IPPROTO_IP, plat::IP_TTL, &got, &length), 0);
    EXPECT_EQ(got, ttl);
    ASSERT_EQ(plat::getsockopt(sock.s, plat::IPPROTO_IP, plat::IP_TOS, &got, &length), 0);
    EXPECT_EQ(got, tos);
    const plat::sockaddr_in to = V4("127.0.0.1");
    ASSERT_EQ(plat::connect(sock.s, &to, sizeof to), 0);
    const uint16_t id = NextIdentifier();
    const std::vector<uint8_t> echo = EchoRequest(8, id, 2, 8);
    const int size = static_cast<int>(echo.size());
    ASSERT_EQ(plat::send(sock.s, echo.data(), size, 0), size);
    // Type 8 with the original id: the outgoing request as loopback delivered it, so its IP header
    // shows the options that were set.
    const std::vector<uint8_t> request = ReceiveIcmp(sock.s, 20, 8, id);
    ASSERT_FALSE(request.empty());
    // In the IPv4 header the TTL is byte 8 and the type of service is byte 1.
    EXPECT_EQ(request[8], ttl);
    EXPECT_EQ(request[1], tos);
}

TEST_F(socketRawIcmp, ReceiveAllIsNotSupported) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET, plat::IPPROTO_ICMP);
    uint32_t mode = 1;
    EXPECT_EQ(plat::ioctlsocket(sock.s, plat::SIO_RCVALL, &mode), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), kWsaEopnotsupp);
}

TEST_F(socketRawIcmp, OptionsTheEngineAppliesSucceed) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET, plat::IPPROTO_ICMP);
    const plat::sockaddr_in any = V4("0.0.0.0");
    EXPECT_EQ(plat::bind(sock.s, &any, sizeof any), 0);
    const int zero = 0;
    const int one = 1;
    const uint8_t flag = 1;
    EXPECT_EQ(plat::setsockopt(sock.s, plat::SOL_SOCKET, plat::SO_DONTROUTE, &zero, 4), 0);
    EXPECT_EQ(plat::setsockopt(sock.s, plat::SOL_SOCKET, plat::SO_BROADCAST, &one, 4), 0);
    EXPECT_EQ(plat::setsockopt(sock.s, plat::IPPROTO_IP, plat::IP_MULTICAST_TTL, &one, 4), 0);
    // The flag is set with a 1-byte value but read back into a 4-byte int that must equal 1.
    EXPECT_EQ(plat::setsockopt(sock.s, plat::IPPROTO_IP, plat::IP_DONTFRAGMENT, &flag, 1), 0);
    int got = 0;
    int length = sizeof got;
    ASSERT_EQ(plat::getsockopt(sock.s, plat::IPPROTO_IP, plat::IP_DONTFRAGMENT, &got, &length), 0);
    EXPECT_EQ(got, 1);
    // The fan-out buffer in full: a process with the privilege is not held to rmem_max.
    const int fanOut = 8 << 20;
    // 8 << 20 is 8388608 bytes. The value read back must be that exact number, neither clamped nor
    // changed.
    EXPECT_EQ(plat::setsockopt(sock.s, plat::SOL_SOCKET, plat::SO_RCVBUF, &fanOut, 4), 0);
    ASSERT_EQ(plat::getsockopt(sock.s, plat::SOL_SOCKET, plat::SO_RCVBUF, &got, &length), 0);
    EXPECT_EQ(got, fanOut);
}

TEST_F(socketRawIcmp, ConnectedIpv6EchoReplyHasNoIpHeader) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET6, plat::IPPROTO_ICMPV6);
    const plat::sockaddr_in6 to = V6("::1");
    ASSERT_EQ(to.sin6_family, plat::AF_INET6);
    ASSERT_EQ(plat::connect(sock.s, &to, sizeof to), 0) << plat::WSAGetLastError();
    const int hops = 9;
    ASSERT_EQ(plat::setsockopt(sock.s, plat::IPPROTO_IPV6, plat::IPV6_UNICAST_HOPS, &hops, 4), 0);
    const uint16_t id = NextIdentifier();
    // ICMPv6 checksums cover a pseudo-header of both addresses and the length, here 8 + 24 = 32
    // bytes. Source and destination are both ::1.
    const uint32_t pseudo = PseudoHeaderSum(to.sin6_addr, to.sin6_addr, 8 + 24);
    const std::vector<uint8_t> echo = EchoRequest(128, id, 3, 24, pseudo);
    const int size = static_cast<int>(echo.size());
    ASSERT_EQ(plat::send(sock.s, echo.data(), size, 0), size) << plat::WSAGetLastError();

    // Header length 0: ICMPv6 datagrams come without an IPv6 header, so the reply is exactly as
    // long as the request.
    const std::vector<uint8_t> d = ReceiveIcmp(sock.s, 0, 129, id);
    ASSERT_EQ(d.size(), echo.size());
    EXPECT_EQ(d[1], 0);
    // The reply's checksum is verified with a pseudo-header built from its own length.
    EXPECT_EQ(Checksum(d.data(), d.size(), PseudoHeaderSum(to.sin6_addr, to.sin6_addr, d.size())),
              0);
    EXPECT_EQ(Get16(&d[6]), 3);
    EXPECT_EQ(memcmp(&d[8], &echo[8], echo.size() - 8), 0);
}

TEST_F(socketRawIcmp, UnconnectedIpv6ReplyNamesItsSender) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET6, plat::IPPROTO_ICMPV6);
    const plat::sockaddr_in6 to = V6("::1");
    const uint16_t id = NextIdentifier();
    const std::vector<uint8_t> echo = EchoRequest(128, id, 4, 8);
    const int size = static_cast<int>(echo.size());
    ASSERT_EQ(plat::sendto(sock.s, echo.data(), size, 0, &to, sizeof to), size);
    plat::sockaddr_in6 from{};
    int fromLength = sizeof from;
    const std::vector<uint8_t> d = ReceiveIcmp(sock.s, 0, 129, id, &from, &fromLength);
    ASSERT_FALSE(d.empty());
    // 28 is the size of a sockaddr_in6.
    EXPECT_EQ(fromLength, 28);
    EXPECT_EQ(from.sin6_family, plat::AF_INET6);
    EXPECT_EQ(memcmp(from.sin6_addr, to.sin6_addr, 16), 0);
}

TEST_F(socketRawIcmp, Ipv6TrafficClassThroughTheIpv4Level) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET6, plat::IPPROTO_ICMPV6);
    const int tos = 0x48;
    // An IPv6 socket takes IP_TOS at the IPv4 level and must read the same value back.
    ASSERT_EQ(plat::setsockopt(sock.s, plat::IPPROTO_IP, plat::IP_TOS, &tos, sizeof tos), 0);
    int got = 0;
    int length = sizeof got;
    ASSERT_EQ(plat::getsockopt(sock.s, plat::IPPROTO_IP, plat::IP_TOS, &got, &length), 0);
    EXPECT_EQ(got, tos);
}

// A burst of datagrams taken by one receive and handed out by the next ones (on Linux
// they are read ahead in one system call): nothing lost or reordered, and select, FIONREAD
// and a peek see what waits outside the kernel. Then a blocking receive waits for a
// datagram sent later and ends at its receive time-out (the Linux socket is non-blocking
// underneath). The peer is an address no other test uses, and the connected socket
// receives nothing but its replies.
TEST_F(socketRawIcmp, ABurstComesOutWholeAndInOrder) {
    OPEN_RAW_OR_SKIP(sock, plat::AF_INET, plat::IPPROTO_ICMP);
    ASSERT_TRUE(SetNonBlocking(sock.s));
    const plat::sockaddr_in to = V4("127.0.0.77");
    ASSERT_EQ(plat::connect(sock.s, &to, sizeof to), 0);
    const uint16_t id = NextIdentifier();
    constexpr uint16_t kRequests = 8;
    auto sendRequest = [&](uint16_t seq) {
        const std::vector<uint8_t> echo = EchoRequest(8, id, seq, 56);
        return plat::send(sock.s, echo.data(), static_cast<int>(echo.size()), 0);
    };
    for (uint16_t seq = 1; seq <= kRequests; ++seq)
        ASSERT_EQ(sendRequest(seq), 64);
    ASSERT_TRUE(WaitReadable(sock.s, 2000));
    // The first reply has arrived. The pause lets the other seven follow before receiving starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the rest arrives

    std::vector<int> order;  // sequence numbers of the replies
    // Bounded at 32 passes, though 8 are enough when each pass takes one datagram. Every reply is
    // 84 bytes: 20 of IPv4 header plus 64 echoed.
    for (int i = 0; i < 4 * kRequests && order.size() < kRequests; ++i) {
        if (order.size() == 1) {
            EXPECT_TRUE(WaitReadable(sock.s, 0)) << "the rest waits after one receive";
            uint32_t waiting = 0;
            ASSERT_EQ(plat::ioctlsocket(sock.s, plat::FIONREAD, &waiting), 0);
            // FIONREAD gives only the next datagram's size, 84, not the 7 × 84 = 588 still queued.
            EXPECT_EQ(waiting, 84u) << "FIONREAD counts the next one";
        }
        uint8_t peeked[128] = {};
        uint8_t d[128] = {};
        ASSERT_EQ(plat::recv(sock.s, peeked, sizeof peeked, kMsgPeek), 84)
            << "datagram " << i << ": " << plat::WSAGetLastError();
        ASSERT_EQ(peeked[20], 0) << "an echo reply";
        ASSERT_EQ(Get16(&peeked[24]), id);
        // The sequence number sits at 20 + 6. Collecting these checks that the replies came out in
        // order.
        order.push_back(Get16(&peeked[26]));
        if (order.size() == kRequests) {
            // Too small a buffer: the start of it, the rest dropped, and it is gone.
            EXPECT_EQ(plat::recv(sock.s, d, 24, 0), plat::SOCKET_ERROR);
            EXPECT_EQ(plat::WSAGetLastError(), kWsaEmsgsize);
            EXPECT_EQ(memcmp(d, peeked, 24), 0);
        } else {
            EXPECT_EQ(plat::recv(sock.s, d, sizeof d, 0), 84);
            EXPECT_EQ(memcmp(d, peeked, 84), 0) << "a peek shows the next datagram";
        }
    }
    EXPECT_EQ(order, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
    uint8_t d[128];
    // All eight were consumed and the socket is still non-blocking, so an empty queue reports
    // would-block instead of waiting.
    EXPECT_EQ(plat::recv(sock.s, d, sizeof d, 0), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::kWsaEwouldblock);

    uint32_t off = 0;
    // FIONBIO with 0 makes the socket blocking, so the receive time-out below comes into play.
    ASSERT_EQ(plat::ioctlsocket(sock.s, plat::FIONBIO, &off), 0);
    const int timeout = 300;  // SO_RCVTIMEO
    ASSERT_EQ(plat::setsockopt(sock.s, plat::SOL_SOCKET, 0x1006, &timeout, sizeof timeout), 0);
    // The ninth request goes out 100 ms later, so the receive must block until its reply arrives.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendRequest(9);
    });
    const auto start = std::chrono::steady_clock::now();
    const int n = plat::recv(sock.s, d, sizeof d, 0);
    sender.join();
    EXPECT_EQ(n, 84) << "a blocking receive waits: " << plat::WSAGetLastError();
    // 80 ms, not 100, leaves room for timer slack on the sender's sleep.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    EXPECT_EQ(plat::recv(sock.s, d, sizeof d, 0), plat::SOCKET_ERROR) << "then times out";
    // About 100 ms before the reply plus the 300 ms time-out, checked with slack as at least 350
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

}  // namespace
