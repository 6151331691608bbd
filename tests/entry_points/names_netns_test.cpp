// Names that are not found, inside the test host namespace, whose resolver asks a
// responder of the test's own.
#include "tests/entry_points/socket_runtime_support.h"

namespace {

using namespace sockruntime;

// ---- names that are not found, inside the test host namespace -------------------------------

// The name server the namespace's resolver asks (127.0.0.1:53): every query is answered
// "no such name". Stops when told, or after a minute at the latest.
class NoSuchNameServer {
  public:
    NoSuchNameServer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        ready_ = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~NoSuchNameServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool ready() const { return ready_; }
    int answered() const { return answered_; }

  private:
    void Serve() {
        for (int round = 0; round < 600 && !stop_; ++round) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t query[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 12) continue;
            // Header and question only: QR, RD kept, RA, RCODE 3 (name error).
            size_t end = 12;
            while (end < static_cast<size_t>(n) && query[end] != 0)
                end += query[end] + 1u;
            end += 5;
            if (end > static_cast<size_t>(n)) continue;
            query[2] = static_cast<uint8_t>(0x80 | (query[2] & 0x01));
            query[3] = 0x83;
            std::memset(query + 6, 0, 6);  // no answer, authority or additional records
            // Counted before the answer leaves: the resolver may return, and the test read
            // the count, before this thread runs again.
            ++answered_;
            ::sendto(fd_, query, end, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    int fd_ = -1;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// A name the resolver does not know fails with 11001 on every path, and leaves no address.
TEST(SocketRuntimeNetns, NamesNotFound) {
    const std::string why = test::WhyNoTestHosts();
    if (!why.empty()) GTEST_SKIP() << why;
    NoSuchNameServer server;
    ASSERT_TRUE(server.ready()) << "cannot listen on 127.0.0.1:53";
    const std::string hostName = HostName();
    struct Row {
        const char* name;
        const char* setting;  // or null
        int32_t property;
        const char* earlier;   // set before the failing name
        const char* readBack;  // null: the computer's name
    };
    const Row rows[] = {
        {"RemoteHost through getaddrinfo", nullptr, CORVANE_PING_REMOTE_HOST, "127.0.0.5", ""},
        {"RemoteHost through gethostbyname", "UseGetAddrInfo=false", CORVANE_PING_REMOTE_HOST,
         "127.0.0.5", ""},
        {"RemoteHost in IPv6 mode", "UseIPv6=true", CORVANE_PING_REMOTE_HOST, "::5", ""},
        {"LocalHost through gethostbyname", nullptr, CORVANE_PING_LOCAL_HOST, "127.0.0.5", nullptr},
        {"LocalHost choosing the family", "UseIPv6=2", CORVANE_PING_LOCAL_HOST, "127.0.0.5",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ping ping;
        if (row.setting != nullptr) {
            ASSERT_EQ(ping.Config(row.setting), 0);
        }
        ASSERT_EQ(ping.SetText(row.property, row.earlier), 0);
        const int answeredBefore = server.answered();
        EXPECT_EQ(ping.SetText(row.property, "no-such-host.invalid"), 11001);
        EXPECT_EQ(ping.LastError(), "[11001] Host not found");
        EXPECT_GT(server.answered(), answeredBefore) << "the resolver asked the test's server";
        EXPECT_EQ(ping.GetText(row.property), row.readBack != nullptr ? row.readBack : hostName);
    }
}

}  // namespace
