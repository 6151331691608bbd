// The ping component with the engine it carries, under load and faults: 10,000 blocking
// and 10,000 asynchronous pings on loopback with descriptors and memory flat, the largest
// request, an answer larger than the receive buffer, no descriptor left for the socket,
// and (inside the namespace pinger) its interface taken down during a wait.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "component/crvping/crvping.h"
#include "component/crvping/entry_points.h"
#include "platform/winsock_errors.h"
#include "tests/support/engine_session.h"

namespace {

using crv::EcrvPing;
using crv::TcrvPing;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::EngineSessionEnvironment);

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

int OpenDescriptors() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++n;
        }
        closedir(dir);
    }
    return n - 1;  // the directory's own
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A component with the tool's Timeout and a count of its events.
struct Counted {
    Counted() {
        ping.SetTimeout(3);
        // An unconnected port also sees the answers to other programs' pings of the same
        // host; only the awaited request's answer counts for it.
        ping.OnResponse = [this](TcrvPing&, int32_t id, const std::u16string&,
                                 const std::u16string& status, int32_t) {
            ++responses;
            if (status == u"OK") {
                ++ok;
                lastOkId = id;
                if (id == awaitedId) awaitedAnswered = true;
            }
        };
        ping.OnError = [this](TcrvPing&, int32_t code, const std::u16string&) {
            ++errors;
            lastErrorCode = code;
        };
    }
    // PingHost's failure code, 0 for success.
    int32_t Ping(const std::u16string& host) {
        try {
            ping.PingHost(host);
            return 0;
        } catch (const EcrvPing& e) {
            lastMessage = e.what();
            return e.Code;
        }
    }
    // DoEvents until an OK answer to the last request arrived (bounded). Asynchronous
    // answers are dispatched only by DoEvents, so none can come before this starts.
    bool AwaitAnswer(int maxMillis) {
        awaitedId = ping.RequestId();
        awaitedAnswered = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMillis);
        for (int pass = 0; pass < maxMillis + 100 && !awaitedAnswered; ++pass) {
            if (std::chrono::steady_clock::now() > end) break;
            ping.DoEvents();
        }
        return awaitedAnswered;
    }

    TcrvPing ping;
    int responses = 0;
    int ok = 0;
    int errors = 0;
    int32_t lastOkId = -1;
    int32_t awaitedId = -1;
    bool awaitedAnswered = false;
    int32_t lastErrorCode = 0;
    std::string lastMessage;
};

#define SKIP_WITHOUT_RAW_SOCKETS(rc)                                     \
    do {                                                                 \
        if ((rc) == plat::kWsaEacces) {                                  \
            GTEST_SKIP() << "raw ICMP sockets need root or CAP_NET_RAW"; \
        }                                                                \
    } while (false)

// 10,000 pings each way. Descriptors must end where they started. Memory: after a warm-up
// of 500 pings (the allocator's arenas, the queue's tables and the socket layer's
// registry reach their working size) the resident size may grow by at most 256 KiB: the
// allocator's page reuse is not exact, but a leak of 16 bytes per ping would add 312 KiB
// over 20,000 pings and fail. ASan's quarantine keeps freed memory resident on purpose,
// so the sanitised build checks descriptors only and leaves leaks to LeakSanitizer.
TEST(Soak, TenThousandPingsEachWayKeepDescriptorsAndMemoryFlat) {
    constexpr int kPings = 10000;
    constexpr int kWarmUp = 500;
    constexpr long kToleranceKiB = 256;
    Counted c;
    SKIP_WITHOUT_RAW_SOCKETS(c.Ping(u"127.0.0.1"));
    const auto run = [&](bool synchronous, int count) {
        struct Close {
            TcrvPing& ping;
            ~Close() {
                try {
                    ping.SetActive(false);
                } catch (const EcrvPing&) {
                }
            }
        } close{c.ping};
        c.ping.SetTimeout(synchronous ? 3 : 0);
        for (int i = 0; i < count; ++i) {
            const int okBefore = c.ok;
            const int32_t rc = c.Ping(u"127.0.0.1");
            ASSERT_EQ(rc, 0) << (synchronous ? "sync" : "async") << " ping " << i << ": "
                             << c.lastMessage;
            if (synchronous) {
                ASSERT_EQ(c.lastOkId, c.ping.RequestId()) << "sync ping " << i;
                ASSERT_GT(c.ok, okBefore);
            } else {
                ASSERT_TRUE(c.AwaitAnswer(2000)) << "async ping " << i << " lost its reply";
            }
        }
        // An asynchronous run leaves its port open (closed above, also after a failure);
        // a blocking exchange closes it itself.
    };
    run(true, kWarmUp);
    run(false, kWarmUp);
    const int fds = OpenDescriptors();
    const long rss = ResidentKiB();
    run(true, kPings);
    const int fdsAfterSync = OpenDescriptors();
    const long rssAfterSync = ResidentKiB();
    run(false, kPings);
    EXPECT_EQ(fdsAfterSync, fds) << "after 10,000 blocking pings";
    EXPECT_EQ(OpenDescriptors(), fds) << "after 10,000 asynchronous pings";
    EXPECT_EQ(c.errors, 0);
    const long rssEnd = ResidentKiB();
    std::printf("descriptors %d -> %d -> %d; resident %ld KiB -> %ld KiB -> %ld KiB\n", fds,
                fdsAfterSync, OpenDescriptors(), rss, rssAfterSync, rssEnd);
    if (!kSanitized) {
        EXPECT_LE(rssAfterSync - rss, kToleranceKiB) << "after 10,000 blocking pings";
        EXPECT_LE(rssEnd - rss, kToleranceKiB) << "after 10,000 asynchronous pings";
    }
}

// Fills every descriptor slot below a lowered limit, so that the socket cannot be made.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
            }
            closedir(dir);
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = dup(0)) >= 0;)
            fillers_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (int fd : fillers_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

// The socket cannot be created: 10024 with its table text reaches the component as an
// EcrvPing, blocking or not, and leaves nothing open; with descriptors back the next ping
// answers. The tool's run ends at that exception (tests/app/console_fault_test.sh).
TEST(Faults, NoDescriptorForTheSocket) {
    Counted c;
    SKIP_WITHOUT_RAW_SOCKETS(c.Ping(u"127.0.0.1"));
    // UBSan (sanitised build) checks a dynamic type it has not seen by probing memory
    // through a pipe, which cannot be made without descriptors; an exception raised
    // beforehand puts the exception's type into its cache.
    EXPECT_THROW(c.ping.Config(u"NoSuchSetting"), EcrvPing);
    for (int32_t timeout : {3, 0}) {
        SCOPED_TRACE(timeout);
        c.ping.SetTimeout(timeout);
        const int fds = OpenDescriptors();
        int32_t rc;
        std::string message;
        {
            DescriptorsExhausted exhausted;
            rc = c.Ping(u"127.0.0.1");
            message = c.lastMessage;
        }
        EXPECT_EQ(rc, 10024);
        EXPECT_EQ(message, "10024: [10024] Too many open files");
        EXPECT_FALSE(c.ping.Active());
        EXPECT_EQ(OpenDescriptors(), fds);
        EXPECT_EQ(c.Ping(u"127.0.0.1"), 0) << c.lastMessage;
        if (timeout == 0) {
            EXPECT_TRUE(c.AwaitAnswer(2000));
        }
        c.ping.SetActive(false);
        EXPECT_EQ(OpenDescriptors(), fds);
    }
}

// PacketSize 65515: a 65,535-byte datagram each way, which the buffer (raised to 65,531
// + 4 bytes) takes whole; blocking and asynchronous.
TEST(Faults, LargestRequestToLoopback) {
    Counted c;
    c.ping.SetPacketSize(70000);
    EXPECT_EQ(c.ping.PacketSize(), 65515);
    EXPECT_EQ(c.ping.Config(u"MaxPacketSize"), u"65531");
    for (int32_t timeout : {3, 0}) {
        SCOPED_TRACE(timeout);
        c.ping.SetTimeout(timeout);
        const int ok = c.ok;
        const int32_t rc = c.Ping(u"127.0.0.1");
        SKIP_WITHOUT_RAW_SOCKETS(rc);
        ASSERT_EQ(rc, 0) << c.lastMessage;
        if (timeout == 0) {
            EXPECT_TRUE(c.AwaitAnswer(2000));
        } else {
            EXPECT_EQ(c.ok, ok + 1);
            EXPECT_EQ(c.lastOkId, c.ping.RequestId());
        }
    }
    c.ping.SetActive(false);
    EXPECT_EQ(c.errors, 0);
}

// MaxPacketSize below the answer: the request (996 data bytes) fits, its 1,020-byte
// echo reply does not fit the 1,000-byte buffer. The receive fails as Windows Sockets
// fails it (10040, the rest of the datagram dropped), which is reported through OnError
// as "Winsock error in recv()"; the blocking wait goes on to its deadline.
TEST(Faults, AnswerLargerThanTheBuffer) {
    Counted c;
    c.ping.Config(u"TimeoutInMilliseconds=true");
    c.ping.SetTimeout(500);
    c.ping.SetPacketSize(1000);
    EXPECT_EQ(c.ping.Config(u"MaxPacketSize=996"), u"");
    std::u16string description;
    c.ping.OnError = [&](TcrvPing&, int32_t code, const std::u16string& text) {
        ++c.errors;
        c.lastErrorCode = code;
        description = text;
    };
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = c.Ping(u"127.0.0.1");
    SKIP_WITHOUT_RAW_SOCKETS(rc);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, 301);
    EXPECT_EQ(c.lastMessage, "301: Timeout.");
    EXPECT_GE(c.errors, 1);
    EXPECT_EQ(c.lastErrorCode, 10040);
    EXPECT_EQ(description, u"Winsock error in recv()");
    EXPECT_EQ(c.ok, 0);
    EXPECT_GE(took, std::chrono::milliseconds(450));
    // A buffer just as large as the answer takes it whole.
    EXPECT_EQ(c.ping.Config(u"MaxPacketSize=1016"), u"");
    EXPECT_EQ(c.Ping(u"127.0.0.1"), 0) << c.lastMessage;
    EXPECT_EQ(c.ok, 1);
}

// Inside the namespace pinger (CORVANE_TEST_NETNS): its only interface goes down while a
// blocking ping waits for the silent host. The wait ends by its deadline with 301
// "Timeout." (nothing else arrives), the next ping fails with the socket error of a
// network without a route, and with the interface and route back the ordinary host
// answers again.
TEST(FaultsNetns, InterfaceDownDuringAWait) {
    if (std::getenv("CORVANE_TEST_NETNS") == nullptr) {
        GTEST_SKIP() << "runs inside the namespace pinger (ctest soak_fault_netns)";
    }
    Counted c;
    c.ping.SetTimeout(2);
    const int32_t first = c.Ping(u"198.51.100.20");
    SKIP_WITHOUT_RAW_SOCKETS(first);
    ASSERT_EQ(first, 0) << c.lastMessage;
    const int fds = OpenDescriptors();

    std::thread down([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(std::system("ip link set dev crv0 down"), 0);
    });
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = c.Ping(u"198.51.100.70");
    const auto took = std::chrono::steady_clock::now() - start;
    down.join();
    EXPECT_EQ(rc, 301);
    EXPECT_EQ(c.lastMessage, "301: Timeout.");
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_FALSE(c.ping.Active());

    const int32_t unreachable = c.Ping(u"198.51.100.20");
    EXPECT_EQ(unreachable, 10051) << c.lastMessage;
    EXPECT_EQ(c.lastMessage, "10051: [10051] Network is unreachable");
    EXPECT_FALSE(c.ping.Active());
    EXPECT_EQ(OpenDescriptors(), fds);

    ASSERT_EQ(std::system("ip link set dev crv0 up && "
                          "ip route replace 198.51.100.0/24 via 198.51.100.2 && "
                          "ip route replace 203.0.113.0/24 via 198.51.100.2"),
              0);
    int32_t back = -1;
    // The link needs a moment to carry traffic again.
    for (int attempt = 0; attempt < 20 && back != 0; ++attempt) {
        back = c.Ping(u"198.51.100.20");
        if (back != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(back, 0) << c.lastMessage;
    EXPECT_EQ(OpenDescriptors(), fds);
}

}  // namespace
