// WSAAsyncSelect-style socket notifications on the Linux queues: when FD_READ and FD_WRITE
// are posted, re-armed and forgotten, and how they wake a wait.
#include "tests/platform/message_queue_fixture.h"

namespace {

using namespace mqtest;

// ---- socket notifications ------------------------------------------------------------

// Two connected descriptors: data written to `sender` waits on `receiver`.
struct Pair {
    // -1 marks an end that is not open, so Close skips it; Close resets both to -1, so a second
    // call closes nothing.
    int receiver = -1;
    int sender = -1;
    void Close() {
        if (receiver >= 0) close(receiver);
        if (sender >= 0) close(sender);
        receiver = sender = -1;
    }
};

// Binding to loopback with port 0 lets the kernel pick a free port, and getsockname writes that
// port back into address. Connecting the sender to it makes a plain send reach the receiver. Only
// the receiver is nonblocking.
Pair UdpLoopback() {
    Pair p;
    p.receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    p.sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(p.receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(p.receiver, reinterpret_cast<sockaddr*>(&address), &length);
    connect(p.sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return p;
}

// fds[0] becomes the receiver and fds[1] the sender. If socketpair fails, both stay -1 and the
// test's ASSERT_GE checks stop it.
Pair UnixPair(int type) {
    int fds[2] = {-1, -1};
    socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds);
    Pair p;
    p.receiver = fds[0];
    p.sender = fds[1];
    return p;
}

struct SocketKind {
    const char* name;
    std::function<Pair()> make;
};

// The static list is built on the first call. The notification test runs its whole sequence once
// for each kind.
const std::vector<SocketKind>& SocketKinds() {
    static const std::vector<SocketKind> kinds = {
        {"udp loopback", UdpLoopback},
        {"unix datagram pair", [] { return UnixPair(SOCK_DGRAM); }},
        {"unix stream pair", [] { return UnixPair(SOCK_STREAM); }},
    };
    return kinds;
}

// Four bytes match ReceiveChunk's buffer. Each datagram is one chunk. On the stream pair two sends
// may merge, but each 4-byte receive still takes exactly one chunk.
void SendChunk(const Pair& p) {
    const char chunk[4] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(send(p.sender, chunk, sizeof chunk, 0), static_cast<ssize_t>(sizeof chunk));
}

// MSG_DONTWAIT makes an empty socket fail at once instead of blocking. This matters for the unix
// pairs, which are not opened nonblocking.
void ReceiveChunk(const Pair& p) {
    char chunk[4];
    ASSERT_EQ(recv(p.receiver, chunk, sizeof chunk, MSG_DONTWAIT), 4);
}

// The notifications taken from the queue, as events, after at most one short wait.
std::vector<int32_t> Notifications(uintptr_t socketValue, HWND window, uint32_t waitMillis) {
    // With waitMillis 0 only what is already queued is taken. Otherwise the call waits for any
    // input up to that many milliseconds. Its result is ignored, so a timeout just gives an empty
    // list.
    if (waitMillis != 0) {
        plat::MsgWaitForMultipleObjects(0, nullptr, false, waitMillis, plat::QS_ALLINPUT);
    }
    std::vector<int32_t> events;
    // Each message must carry this window, message number and registered value. The high 16 bits
    // of lParam must be 0; the low 16 bits are the event. For example, an lParam whose high word
    // is 0 and whose low word is kFdWrite adds kFdWrite.
    for (const MSG& m : Drain()) {
        EXPECT_EQ(m.hwnd, window);
        EXPECT_EQ(m.message, kNotify);
        EXPECT_EQ(m.wParam, socketValue);
        EXPECT_EQ(static_cast<uint32_t>(m.lParam) >> 16, 0u) << "no error";
        events.push_back(static_cast<int32_t>(m.lParam & 0xFFFF));
    }
    return events;
}

using Events = std::vector<int32_t>;

TEST_F(MessageQueueTest, SocketNotificationsFollowAsyncSelectRules) {
    for (const SocketKind& kind : SocketKinds()) {
        SCOPED_TRACE(kind.name);
        HWND w = NewWindow();
        Pair p = kind.make();
        ASSERT_GE(p.receiver, 0);
        ASSERT_GE(p.sender, 0);
        // Offsetting by 0x5000 makes the registered value differ from the descriptor number. The
        // wParam check in Notifications then shows that the registered value is echoed back, not
        // the descriptor.
        const uintptr_t value = 0x5000 + static_cast<uintptr_t>(p.receiver);
        ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify,
                                                            kFdRead | kFdWrite));
        // A writable socket gets FD_WRITE right at registration. No data waits, so there is no
        // FD_READ. The 30 ms wait that follows shows FD_WRITE is not posted a second time.
        EXPECT_EQ(Notifications(value, w, 0), Events{kFdWrite}) << "FD_WRITE once, no FD_READ";
        EXPECT_EQ(Notifications(value, w, 30), Events{}) << "nothing waits";

        // Two chunks give a single FD_READ. After it is posted, FD_READ stays off even though data
        // remains.
        SendChunk(p);
        SendChunk(p);
        EXPECT_EQ(Notifications(value, w, 2000), Events{kFdRead});
        EXPECT_EQ(Notifications(value, w, 30), Events{}) << "disarmed until a receive";

        // One chunk is still waiting, so the re-arm posts FD_READ at once, with no wait needed.
        ReceiveChunk(p);
        plat::posix::RearmSocketRead(p.receiver);
        EXPECT_EQ(Notifications(value, w, 0), Events{kFdRead}) << "data remains";

        // The socket is now empty, so re-arming arms FD_READ but posts nothing.
        ReceiveChunk(p);
        plat::posix::RearmSocketRead(p.receiver);
        EXPECT_EQ(Notifications(value, w, 30), Events{}) << "read empty";

        // The read is armed, so new data posts FD_READ. The receive and re-arm that follow leave
        // the socket empty before the forget.
        SendChunk(p);
        EXPECT_EQ(Notifications(value, w, 2000), Events{kFdRead}) << "armed again";
        ReceiveChunk(p);
        plat::posix::RearmSocketRead(p.receiver);

        // Once the socket is forgotten, new data neither ends the wait early nor queues a message.
        plat::posix::ForgetSocket(p.receiver);
        SendChunk(p);
        EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 30, plat::QS_ALLINPUT),
                  plat::WAIT_TIMEOUT)
            << "forgotten";
        EXPECT_EQ(Notifications(value, w, 0), Events{});
        p.Close();
    }
}

// PM_NOREMOVE proves the FD_WRITE is already in the queue before the forget. The test then shows
// that forgetting and closing the socket leave it there.
TEST_F(MessageQueueTest, SocketNotificationsAlreadyQueuedStayAfterForget) {
    HWND w = NewWindow();
    Pair p = UdpLoopback();
    const uintptr_t value = static_cast<uintptr_t>(p.receiver);
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, kFdWrite));
    MSG msg{};
    ASSERT_TRUE(plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_NOREMOVE));
    plat::posix::ForgetSocket(p.receiver);
    p.Close();
    EXPECT_EQ(Notifications(value, w, 0), Events{kFdWrite});
}

// Registration fails for a destroyed window and for descriptor -1.
TEST_F(MessageQueueTest, RegistrationRulesAndWindowDestruction) {
    HWND w = NewWindow();
    Pair p = UdpLoopback();
    const uintptr_t value = static_cast<uintptr_t>(p.receiver);
    HWND dead = NewWindow();
    ASSERT_TRUE(plat::DestroyWindow(dead));
    EXPECT_FALSE(
        plat::posix::RegisterSocketNotification(p.receiver, value, dead, kNotify, kFdRead));
    EXPECT_FALSE(plat::posix::RegisterSocketNotification(-1, value, w, kNotify, kFdRead));

    // Replacing a registration: only the newest message number is used.
    ASSERT_TRUE(
        plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify + 1, kFdRead));
    // Re-registering replaces the kNotify + 1 registration. A message with the old number would
    // fail the message check in Notifications.
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, kFdRead));
    SendChunk(p);
    EXPECT_EQ(Notifications(value, w, 2000), Events{kFdRead});
    ReceiveChunk(p);
    plat::posix::RearmSocketRead(p.receiver);

    // Events 0 cancels.
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, 0));
    // With no events registered, the chunk is not reported. ReceiveChunk then empties the socket,
    // so the next registration starts with no data waiting.
    SendChunk(p);
    EXPECT_EQ(Notifications(value, w, 30), Events{});
    ReceiveChunk(p);

    // Destroying the window takes the registration with it.
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, kFdRead));
    // The chunk is sent only after DestroyWindow, so any wake or queued message would have to come
    // from the destroyed window's registration.
    ASSERT_TRUE(plat::DestroyWindow(w));
    SendChunk(p);
    EXPECT_EQ(plat::MsgWaitForMultipleObjects(0, nullptr, false, 30, plat::QS_ALLINPUT),
              plat::WAIT_TIMEOUT);
    EXPECT_TRUE(Drain().empty());
    p.Close();
}

TEST_F(MessageQueueTest, DatagramWakesASleepingWait) {
    HWND w = NewWindow();
    Pair p = UdpLoopback();
    const uintptr_t value = static_cast<uintptr_t>(p.receiver);
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, kFdRead));
    // sentAt stays 0 until the thread has sent. It holds a raw tick count because an atomic needs
    // a plain integer.
    std::atomic<int64_t> sentAt{0};
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        sentAt = Clock::now().time_since_epoch().count();
        SendChunk(p);
    });
    // The main thread waits up to 2000 ms. The datagram sent after about 100 ms must end the wait
    // as WAIT_OBJECT_0 within 200 ms of the send: sent at 100 ms and woken at 105 ms gives 5 ms.
    const uint32_t result =
        plat::MsgWaitForMultipleObjects(0, nullptr, false, 2000, plat::QS_ALLINPUT);
    const auto woke = Clock::now();
    sender.join();
    EXPECT_EQ(result, plat::WAIT_OBJECT_0);
    ASSERT_NE(sentAt.load(), 0);
    EXPECT_LT(woke - Clock::time_point(Clock::duration(sentAt.load())), 200ms);
    EXPECT_EQ(Notifications(value, w, 0), Events{kFdRead});
    plat::posix::ForgetSocket(p.receiver);
    p.Close();
}

TEST_F(MessageQueueTest, WakeDescriptorIsNotHeldReadableByADisarmedSocket) {
    HWND w = NewWindow();
    // The wake descriptor is readable while a notification is due, so the test can watch it
    // directly.
    const int wake = plat::QueueWakeDescriptor();
    Pair p = UdpLoopback();
    const uintptr_t value = static_cast<uintptr_t>(p.receiver);
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, kFdRead));
    EXPECT_FALSE(Readable(wake));
    SendChunk(p);
    // Bounded wait for the loopback datagram to land.
    pollfd landed{p.receiver, POLLIN, 0};
    // poll waits until the datagram has landed. Without it, the wake check could run before the
    // data arrives.
    ASSERT_EQ(poll(&landed, 1, 2000), 1);
    EXPECT_TRUE(Readable(wake)) << "a notification is due";
    EXPECT_EQ(Notifications(value, w, 0), Events{kFdRead});
    // Taking the FD_READ clears the wake. Data still waiting does not keep the descriptor
    // readable.
    EXPECT_FALSE(Readable(wake)) << "data still waits, but its FD_READ was taken";
    ReceiveChunk(p);
    plat::posix::RearmSocketRead(p.receiver);
    // An empty socket after the re-arm leaves nothing due.
    EXPECT_FALSE(Readable(wake));
    plat::posix::ForgetSocket(p.receiver);
    p.Close();
}

TEST_F(MessageQueueTest, PendingSocketErrorCountsAsReadable) {
    // A port nobody listens on: the loopback answers with ICMP port unreachable, which
    // shows up as a socket error the next receive reports.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel gives the probe socket a free port. Closing the probe leaves that port with no
    // listener.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    HWND w = NewWindow();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const uintptr_t value = static_cast<uintptr_t>(fd);
    ASSERT_TRUE(plat::posix::RegisterSocketNotification(fd, value, w, kNotify, kFdRead));
    const char byte = 'x';
    // The send itself succeeds. The refusal arrives later as a pending error, and that alone makes
    // the socket count as readable.
    ASSERT_EQ(send(fd, &byte, 1, 0), 1);
    EXPECT_EQ(Notifications(value, w, 2000), Events{kFdRead});
    char buffer[4];
    // The receive reports ECONNREFUSED and consumes the error, so the re-arm that follows finds
    // nothing to report.
    EXPECT_EQ(recv(fd, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    plat::posix::RearmSocketRead(fd);
    EXPECT_EQ(Notifications(value, w, 30), Events{}) << "the error was read";
    plat::posix::ForgetSocket(fd);
    close(fd);
}

TEST_F(MessageQueueTest, RegistrationFromAnotherThreadPostsToTheOwner) {
    HWND w = NewWindow();
    Pair p = UdpLoopback();
    const uintptr_t value = static_cast<uintptr_t>(p.receiver);
    // The window belongs to the main thread, so the FD_WRITE goes to the main thread's queue. The
    // registering thread's own queue stays empty.
    std::thread([&] {
        EXPECT_TRUE(
            plat::posix::RegisterSocketNotification(p.receiver, value, w, kNotify, kFdWrite));
        EXPECT_TRUE(Drain().empty()) << "not the registering thread's queue";
    }).join();
    EXPECT_EQ(Notifications(value, w, 2000), Events{kFdWrite});
    plat::posix::ForgetSocket(p.receiver);
    p.Close();
}

}  // namespace
