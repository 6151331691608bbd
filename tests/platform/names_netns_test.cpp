// Names that are not found, inside the pinger namespace, whose resolver asks a name server
// of the test's own on its loopback: the resolver functions report the Windows numbers.
#include "tests/platform/icmp_errors_fixture.h"

namespace {

using namespace icmperrors;

// A name server on the pinger's loopback, where its resolver configuration points:
// every question gets the same answer code, and nothing goes further.
class NameServer {
  public:
    explicit NameServer(uint8_t rcode) : rcode_(rcode) {
        sock_.s = plat::socket(plat::AF_INET, plat::SOCK_DGRAM, 17);
        const plat::sockaddr_in local = V4("127.0.0.1", 53);
        ok_ = sock_.valid() && plat::bind(sock_.s, &local, sizeof local) == 0;
        if (ok_) thread_ = std::thread([this] { Serve(); });
    }
    ~NameServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }
    int questions() const { return questions_; }

  private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            if (!WaitReadable(sock_.s, 100)) continue;
            uint8_t q[512];
            plat::sockaddr_in6 from{};
            int fromLength = sizeof from;
            const int n = plat::recvfrom(sock_.s, q, sizeof q, 0, &from, &fromLength);
            if (n < 12) continue;
            size_t end = 12;  // past the question's name, type and class
            while (end < static_cast<size_t>(n) && q[end] != 0)
                end += q[end] + 1u;
            end += 5;
            if (end > static_cast<size_t>(n)) continue;
            q[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x79));  // a response, same opcode, RD
            q[3] = static_cast<uint8_t>(0x80 | rcode_);
            memset(&q[6], 0, 6);  // no answers, authority or additional records
            ++questions_;
            plat::sendto(sock_.s, q, static_cast<int>(end), 0, &from, fromLength);
        }
    }
    uint8_t rcode_;
    Socket sock_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

class NameNotFound : public WinsockTest {
  protected:
    void SetUp() override {
        WinsockTest::SetUp();
        REQUIRE_TEST_HOSTS();
        // A name service cache would ask outside the namespace.
        if (access("/var/run/nscd/socket", F_OK) == 0 || access("/run/nscd/socket", F_OK) == 0) {
            GTEST_SKIP() << "nscd is running";
        }
    }
};

TEST_F(NameNotFound, ResolversReportWindowsNumbers) {
    struct Case {
        const char* what;
        uint8_t rcode;
        int32_t expected;
    };
    const Case cases[] = {
        {"no such name", 3, plat::kWsaHostNotFound},
        {"server failure", 2, plat::kWsaTryAgain},
    };
    Resolver r;
    ASSERT_NE(r.getaddrinfo, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NameServer server(c.rcode);
        ASSERT_TRUE(server.ok()) << plat::WSAGetLastError();
        plat::WSASetLastError(0);
        EXPECT_EQ(plat::gethostbyname("no-such-host.invalid"), nullptr);
        EXPECT_EQ(plat::WSAGetLastError(), c.expected);
        plat::addrinfo hints{};
        hints.ai_family = plat::AF_INET;
        plat::addrinfo* found = nullptr;
        EXPECT_EQ(r.getaddrinfo("no-such-host.invalid", nullptr, &hints, &found), c.expected);
        EXPECT_EQ(found, nullptr);
        EXPECT_GE(server.questions(), 2) << "the questions reached the local server";
    }
}

}  // namespace
