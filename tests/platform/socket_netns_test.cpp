// ICMP errors on raw sockets, against the test hosts of tests/netns/icmp_hosts.sh: this
// program runs inside the pinger namespace, whose only routes lead to the router
// namespace, so nothing it sends leaves the machine. A connected raw socket must receive
// a router's ICMP error as one datagram in the form Windows delivers; an unconnected one
// gets the kernel's own copy; a silent host gives nothing.
#include "tests/platform/icmp_errors_fixture.h"

namespace {

using namespace icmperrors;

// The ICMP type and code the router's error must carry for each target.
struct RouterCase {
    const char* what;
    const char* target;
    uint8_t type;
    uint8_t code;
};

// What the router's kernel answers for the test hosts behind it.
constexpr RouterCase kRouterCases[] = {
    {"IPv4 host unreachable", "203.0.113.5", 3, 1},
    {"IPv4 prohibited", "198.51.100.130", 3, 13},
    {"IPv6 no route", "2001:db8:203::5", 1, 0},
    {"IPv6 prohibited", "2001:db8:198::5", 1, 1},
};

TEST_F(IcmpErrors, ConnectedSocketReceivesTheRoutersErrorAsOneDatagram) {
    for (const RouterCase& c : kRouterCases) {
        SCOPED_TRACE(c.what);
        const Address target = ParseAddress(c.target);
        // Connecting to the target (second argument not null) is what makes this the connected
        // case. Without raw sockets the whole test is skipped.
        if (!Open(target.family, &target)) GTEST_SKIP() << kNeedRawSockets;
        const uint16_t id = NextIdentifier();
        const std::vector<uint8_t> echo = Echo(target, id, 1);
        // true sends on the connected socket, matching how it was opened.
        SendTo(target, echo, true);
        Address from{};
        const std::vector<uint8_t> d = Receive(&from);
        ASSERT_FALSE(d.empty()) << "no datagram";
        // The error must come from the router on the target's own family.
        const Address router = ParseAddress(target.family == plat::AF_INET ? kRouter : kRouter6);
        CheckError(target.family, d, c.type, c.code, router, target, echo);
        EXPECT_EQ(from.family, target.family);
        EXPECT_EQ(memcmp(from.bytes(), router.bytes(), target.family == plat::AF_INET ? 4 : 16), 0)
            << "recvfrom's source: the router";
        // The connected socket must not see the same error a second time.
        ExpectNothingMore();
        // Closed and marked invalid here, so each case ends with no socket left open before the
        // next one is opened.
        plat::closesocket(sock.s);
        sock.s = plat::INVALID_SOCKET;
    }
}

TEST_F(IcmpErrors, UnconnectedSocketGetsTheKernelsCopy) {
    for (const RouterCase& c : kRouterCases) {
        SCOPED_TRACE(c.what);
        const Address target = ParseAddress(c.target);
        // Not connected, so the error arrives only through the kernel's copy of inbound ICMP,
        // mixed with other traffic. ReceiveError filters it by type and identifier.
        if (!Open(target.family, nullptr)) GTEST_SKIP() << kNeedRawSockets;
        const uint16_t id = NextIdentifier();
        const std::vector<uint8_t> echo = Echo(target, id, 1);
        SendTo(target, echo, false);
        Address from{};
        const std::vector<uint8_t> d = ReceiveError(target.family, c.type, id, &from);
        ASSERT_FALSE(d.empty()) << "no error datagram";
        const Address router = ParseAddress(target.family == plat::AF_INET ? kRouter : kRouter6);
        CheckError(target.family, d, c.type, c.code, router, target, echo);
        EXPECT_EQ(memcmp(from.bytes(), router.bytes(), target.family == plat::AF_INET ? 4 : 16), 0);
        plat::closesocket(sock.s);
        sock.s = plat::INVALID_SOCKET;
    }
}

TEST_F(IcmpErrors, SilentHostGivesNothing) {
    // Each silent address is tried both connected and unconnected.
    for (const char* text : {kSilent, kSilent6}) {
        SCOPED_TRACE(text);
        for (bool connected : {true, false}) {
            const Address target = ParseAddress(text);
            if (!Open(target.family, connected ? &target : nullptr))
                GTEST_SKIP() << kNeedRawSockets;
            const uint16_t id = NextIdentifier();
            SendTo(target, Echo(target, id, 1), connected);
            // Non-blocking, so a readiness report with nothing left to read ends in would-block
            // instead of hanging.
            ASSERT_TRUE(SetNonBlocking(sock.s));
            // Bounded: at most 16 datagrams (neighbour discovery) within about a second.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            int mine = 0;
            for (int i = 0; i < 16 && std::chrono::steady_clock::now() < deadline; ++i) {
                if (!WaitReadable(sock.s, 250)) continue;
                uint8_t b[2052];
                const int n = plat::recv(sock.s, b, sizeof b, 0);
                if (n < 0) {
                    EXPECT_EQ(plat::WSAGetLastError(), plat::kWsaEwouldblock);
                    continue;
                }
                const size_t header = HeaderLength(target.family);
                // Counts everything except echo requests (8, 128) and ICMPv6 types from 133 up,
                // which are neighbour discovery. Example: a reply of type 0 or 129, or any
                // unreachable error, counts; a neighbour solicitation (135) does not.
                if (static_cast<size_t>(n) >= header + 8 && b[header] != 8 && b[header] != 128 &&
                    b[header] < 133) {
                    ++mine;  // an answer or error of some kind
                }
            }
            EXPECT_EQ(mine, 0);
            plat::closesocket(sock.s);
            sock.s = plat::INVALID_SOCKET;
        }
    }
}

// Two requests, the second sent while the answer to the first is pending: both sends
// succeed and both answers arrive, in order.
TEST_F(IcmpErrors, PendingErrorFailsNeitherSendNorTheNextReceive) {
    // Addresses behind the router that give the same errors as the first unreachable cases in
    // kRouterCases.
    for (const char* text : {"203.0.113.9", "2001:db8:203::9"}) {
        SCOPED_TRACE(text);
        const Address target = ParseAddress(text);
        if (!Open(target.family, &target)) GTEST_SKIP() << kNeedRawSockets;
        const uint16_t id = NextIdentifier();
        const std::vector<uint8_t> first = Echo(target, id, 1);
        const std::vector<uint8_t> second = Echo(target, id, 2);
        SendTo(target, first, true);
        // Waits for the first error before sending again, so the second send happens while an
        // error is queued.
        ASSERT_TRUE(WaitReadable(sock.s, 3000));
        int error = -1;
        int length = sizeof error;
        // A queued ICMP error must not show up as a pending socket error, which could fail the
        // next send.
        ASSERT_EQ(plat::getsockopt(sock.s, plat::SOL_SOCKET, plat::SO_ERROR, &error, &length), 0);
        EXPECT_EQ(error, 0) << "an answer is no socket error";
        SendTo(target, second, true);
        const Address router = ParseAddress(target.family == plat::AF_INET ? kRouter : kRouter6);
        Address from{};
        // Host unreachable (3/1) for IPv4 and no route (1/0) for IPv6, as in kRouterCases.
        const uint8_t type = target.family == plat::AF_INET ? 3 : 1;
        const uint8_t code = target.family == plat::AF_INET ? 1 : 0;
        const std::vector<uint8_t> a = Receive(&from);
        ASSERT_FALSE(a.empty());
        // Errors must arrive in order: the first quotes the first request, the second the second.
        CheckError(target.family, a, type, code, router, target, first);
        const std::vector<uint8_t> b = Receive(&from);
        ASSERT_FALSE(b.empty());
        CheckError(target.family, b, type, code, router, target, second);
        ExpectNothingMore();
        plat::closesocket(sock.s);
        sock.s = plat::INVALID_SOCKET;
    }
}

TEST_F(IcmpErrors, PeekAndFionreadSeeTheErrorDatagram) {
    const Address target = ParseAddress("203.0.113.10");
    if (!Open(target.family, &target)) GTEST_SKIP() << kNeedRawSockets;
    const std::vector<uint8_t> echo = Echo(target, NextIdentifier(), 1);
    SendTo(target, echo, true);
    ASSERT_TRUE(WaitReadable(sock.s, 3000));
    // The IPv4 header, the 8-byte ICMP error header, the quoted 20-byte IPv4 header, then the
    // whole echo request.
    const size_t expected = 20 + 8 + 20 + echo.size();
    uint32_t waiting = 0;
    ASSERT_EQ(plat::ioctlsocket(sock.s, plat::FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, expected);
    uint8_t peeked[2052];
    EXPECT_EQ(plat::recv(sock.s, peeked, sizeof peeked, 2 /* MSG_PEEK */),
              static_cast<int>(expected));
    // Smaller than expected, so the receive fails with kWsaEmsgsize but still fills all 30 bytes.
    // ExpectNothingMore then shows the datagram was dropped.
    uint8_t small[30];
    EXPECT_EQ(plat::recv(sock.s, small, sizeof small, 0), plat::SOCKET_ERROR)
        << "a datagram larger than the buffer";
    EXPECT_EQ(plat::WSAGetLastError(), kWsaEmsgsize);
    EXPECT_EQ(memcmp(small, peeked, sizeof small), 0);
    ExpectNothingMore();
}

// With the socket registered, the error reaches the window as an FD_READ notification.
plat::LRESULT IgnoreMessages(plat::HWND w, uint32_t m, plat::WPARAM wp, plat::LPARAM lp) {
    return plat::DefWindowProcA(w, m, wp, lp);
}

TEST_F(IcmpErrors, ErrorDatagramIsNotifiedAsReadable) {
    const Address target = ParseAddress("203.0.113.11");
    if (!Open(target.family, &target)) GTEST_SKIP() << kNeedRawSockets;
    plat::WNDCLASSA wc{};
    wc.lpfnWndProc = IgnoreMessages;
    wc.lpszClassName = "socket_netns_window";
    plat::RegisterClassA(&wc);
    // The window is created under plat::MessageOnlyParent and only carries socket notifications.
    plat::HWND window = plat::CreateWindowExA(0, "socket_netns_window", "", 0, 0, 0, 0, 0,
                                              plat::MessageOnlyParent(), nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    constexpr uint32_t kNotify = plat::WM_USER + 103;
    // FD_WRITE is registered too, but only FD_READ notifications are counted below.
    ASSERT_EQ(plat::WSAAsyncSelect(sock.s, window, kNotify, plat::FD_READ | plat::FD_WRITE), 0);
    const std::vector<uint8_t> echo = Echo(target, NextIdentifier(), 1);
    SendTo(target, echo, true);
    int reads = 0;
    int datagrams = 0;
    // 40 waits of up to 50 ms each, about 2 s, ending once a datagram has been read.
    for (int i = 0; i < 40 && datagrams == 0; ++i) {  // at most about 2 s
        plat::MsgWaitForMultipleObjects(0, nullptr, false, 50, plat::QS_ALLINPUT);
        plat::MSG msg{};
        while (plat::PeekMessageA(&msg, window, 0, 0, plat::PM_REMOVE)) {
            // The low word of lParam holds the event. FD_WRITE and other messages are passed over.
            if (msg.message != kNotify || (msg.lParam & 0xFFFF) != plat::FD_READ) continue;
            ++reads;
            uint8_t b[2052];
            // What the engine does on FD_READ: read until "would block".
            for (int k = 0; k < 8; ++k) {
                const int n = plat::recv(sock.s, b, sizeof b, 0);
                if (n < 0) {
                    EXPECT_EQ(plat::WSAGetLastError(), plat::kWsaEwouldblock);
                    break;
                }
                ++datagrams;
                // After the 20-byte IPv4 header: type 3, code 1, the router's host-unreachable
                // error.
                EXPECT_EQ(b[20], 3);
                EXPECT_EQ(b[21], 1);
            }
        }
    }
    EXPECT_GE(reads, 1);
    // Exactly one datagram: the error, read once, even if FD_READ came more than once.
    EXPECT_EQ(datagrams, 1);
    // A zero event mask cancels the notifications before the window is destroyed.
    plat::WSAAsyncSelect(sock.s, window, 0, 0);
    plat::DestroyWindow(window);
    plat::UnregisterClassA("socket_netns_window", nullptr);
}

}  // namespace
