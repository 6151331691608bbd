// The socket runtime of a ping object through the entry points, on real sockets: the raw
// socket behind Active and its options, the settings an open port refuses, and the
// addresses RemoteHost and LocalHost read back. Traffic goes to 127.0.0.1 only; names
// resolve from /etc/hosts or as literals.
#include "tests/entry_points/socket_runtime_support.h"

namespace {

using namespace sockruntime;

// ---- the raw socket behind Active -----------------------------------------------------------

TEST(SocketRuntime, ActiveOpensOneRawSocket) {
    // Skips rather than fails when a raw ICMP socket cannot be opened; RawSocketsAllowed tries one
    // socket the first time it is asked and keeps that answer for the rest of the process.
    REQUIRE_RAW_SOCKETS();
    Ping ping;
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0);
    EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1);
    // While the port is closed, the SocketHandle query answers the text "-1" rather than a
    // descriptor.
    EXPECT_EQ(Answer(ping, "SocketHandle"), "-1");

    ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0);
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 1);
    EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 0) << "open with a Timeout of 60";
    // SocketOf parses the SocketHandle answer in base 10, so the checks below can ask the kernel
    // about the same descriptor through getsockopt, independently of what the object reports.
    const int fd = SocketOf(ping);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(LinuxOption(fd, SOL_SOCKET, SO_TYPE), SOCK_RAW);
    EXPECT_EQ(LinuxOption(fd, SOL_SOCKET, SO_PROTOCOL), IPPROTO_ICMP);
    // SO_BROADCAST reads 1 on a freshly opened port, before any setting asks for it.
    EXPECT_EQ(LinuxOption(fd, SOL_SOCKET, SO_BROADCAST), 1);
    // The receive buffer in the kernel's own figure, and no datagram dropped yet.
    EXPECT_EQ(Answer(ping, "IcmpInBufferSize"),
              std::to_string(LinuxOption(fd, SOL_SOCKET, SO_RCVBUF)));
    EXPECT_EQ(Answer(ping, "IcmpDroppedDatagrams"), "0");

    // A second activation is refused with code 104, and LastErrorCode and LastError both carry it;
    // the checks that follow show the refusal touches neither the open state nor the descriptor.
    EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 104);
    EXPECT_EQ(ping.LastErrorCode(), 104);
    EXPECT_EQ(ping.LastError(), "ICMPPort is already Active.");
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 1);
    EXPECT_EQ(SocketOf(ping), fd) << "the second activation keeps the first socket";

    // A successful close clears the text left by the refused activation, so LastError is empty
    // again.
    EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
    EXPECT_EQ(ping.LastError(), "");
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0);
    EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1);
    EXPECT_EQ(Answer(ping, "SocketHandle"), "-1");
    EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0) << "closing a closed port succeeds";
}

// Reset closes an open port rather than forgetting its socket.
TEST(SocketRuntime, ResetReleasesTheOpenSocket) {
    REQUIRE_RAW_SOCKETS();
    Ping ping;
    // OpenDescriptors counts entries of /proc/self/fd; on its first call it opens and closes a
    // throwaway ping, so the kernel stamps socket already exists in this baseline and the
    // difference below is exactly the port's own socket.
    const size_t descriptors = OpenDescriptors();
    ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors + 1);
    // Reset on an open port is expected to close its descriptor, which the count after it
    // confirms.
    EXPECT_EQ(ping.Do(CORVANE_PING_RESET), 0);
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0);
    EXPECT_EQ(Answer(ping, "SocketHandle"), "-1");
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the socket is closed, not leaked";
    EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0) << "and the port opens again";
    EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
}

// LocalHost, MaxPacketSize, UseConnection, and RemoteHost on a connected socket, are
// refused while the port is open and accepted once it is closed.
TEST(SocketRuntime, SettingsThatWaitForAClosedPort) {
    REQUIRE_RAW_SOCKETS();
    struct Row {
        const char* what;
        const char* before;  // a setting made before opening, or null
        // change performs the setting and returns its code; read returns the value as text, so one
        // loop serves properties and Config queries alike.
        std::function<int32_t(const Ping&)> change;
        std::function<std::string(const Ping&)> read;
        int32_t rc;
        const char* text;
        // unchanged is what read gives right after the open-port attempt; changed is what it gives
        // after the same change on the closed port.
        const char* unchanged;
        const char* changed;
    };
    const auto localHost = [](const Ping& p) { return p.GetText(CORVANE_PING_LOCAL_HOST); };
    const auto remoteHost = [](const Ping& p) { return p.GetText(CORVANE_PING_REMOTE_HOST); };
    // The MaxMessageSize row expects the same code 112 and MaxPacketSize text as MaxPacketSize.
    // Only RemoteHost with UseConnection=false is accepted while open, so its rc is 0 and
    // unchanged equals changed.
    const Row rows[] = {
        {"LocalHost", nullptr,
         [](const Ping& p) { return p.SetText(CORVANE_PING_LOCAL_HOST, "127.0.0.2"); }, localHost,
         107, "Cannot change LocalHost when ICMPPort is Active.", "127.0.0.1", "127.0.0.2"},
        {"MaxPacketSize", nullptr, [](const Ping& p) { return p.Config("MaxPacketSize=4000"); },
         [](const Ping& p) { return Answer(p, "MaxPacketSize"); }, 112,
         "Cannot change MaxPacketSize while ICMPPort is Active.", "2048", "4000"},
        {"MaxMessageSize", nullptr, [](const Ping& p) { return p.Config("MaxMessageSize=3000"); },
         [](const Ping& p) { return Answer(p, "MaxMessageSize"); }, 112,
         "Cannot change MaxPacketSize while ICMPPort is Active.", "2048", "3000"},
        {"UseConnection", nullptr, [](const Ping& p) { return p.Config("UseConnection=false"); },
         [](const Ping& p) { return Answer(p, "UseConnection"); }, 117,
         "Cannot change UseConnection option while ICMPPort is Active.", "True", "False"},
        {"RemoteHost, connected", nullptr,
         [](const Ping& p) { return p.SetText(CORVANE_PING_REMOTE_HOST, "127.0.0.2"); }, remoteHost,
         114, "Cannot change RemoteHost when UseConnection is set and ICMPPort is Active.",
         "127.0.0.1", "127.0.0.2"},
        {"RemoteHost, not connected", "UseConnection=false",
         [](const Ping& p) { return p.SetText(CORVANE_PING_REMOTE_HOST, "127.0.0.2"); }, remoteHost,
         0, "", "127.0.0.2", "127.0.0.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ping ping;
        if (row.before != nullptr) {
            ASSERT_EQ(ping.Config(row.before), 0);
        }
        ASSERT_EQ(ping.SetText(CORVANE_PING_LOCAL_HOST, "127.0.0.1"), 0);
        ASSERT_EQ(ping.SetText(CORVANE_PING_REMOTE_HOST, "127.0.0.1"), 0);
        ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0);

        EXPECT_EQ(row.change(ping), row.rc);
        EXPECT_EQ(ping.LastErrorCode(), row.rc);
        EXPECT_EQ(ping.LastError(), row.text);
        EXPECT_EQ(row.read(ping), row.unchanged);
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 1) << "a refusal leaves the port open";

        // Closing first makes the identical call succeed, which shows the refusal depended only on
        // the open port.
        ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
        EXPECT_EQ(row.change(ping), 0);
        EXPECT_EQ(row.read(ping), row.changed);
    }
}

// TimeToLive, MulticastTTL and QOSFlags act on the open socket at once; while it is open
// they read what the socket uses, while closed what was stored; a hop limit of 0 is never
// sent, a type of service of 0 only after a non-zero one.
TEST(SocketRuntime, HopLimitsAndTypeOfServiceOnTheOpenSocket) {
    REQUIRE_RAW_SOCKETS();
    struct Row {
        const char* name;
        std::function<int32_t(const Ping&, int32_t)> write;
        std::function<int32_t(const Ping&)> read;
        int level;
        int option;
        int32_t value;
        // zeroIsSent is true only for QOSFlags: a write of 0 reaches the socket there, while for
        // the two hop limits the socket keeps the previous value.
        bool zeroIsSent;
    };
    const Row rows[] = {
        {"TimeToLive", [](const Ping& p, int32_t v) { return p.Set(CORVANE_PING_TIME_TO_LIVE, v); },
         [](const Ping& p) { return static_cast<int32_t>(p.Get(CORVANE_PING_TIME_TO_LIVE)); },
         IPPROTO_IP, IP_TTL, 17, false},
        {"MulticastTTL",
         [](const Ping& p, int32_t v) {
             return p.Config(("MulticastTTL=" + std::to_string(v)).c_str());
         },
         [](const Ping& p) { return Number(p, "MulticastTTL"); }, IPPROTO_IP, IP_MULTICAST_TTL, 17,
         false},
        {"QOSFlags",
         [](const Ping& p, int32_t v) {
             return p.Config(("QOSFlags=" + std::to_string(v)).c_str());
         },
         [](const Ping& p) { return Number(p, "QOSFlags"); }, IPPROTO_IP, IP_TOS, 0x28, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ping ping;
        ASSERT_EQ(ping.SetText(CORVANE_PING_REMOTE_HOST, "127.0.0.1"), 0);
        // Never set and closed, all three read 0; there is no socket yet to ask for a system
        // default.
        EXPECT_EQ(row.read(ping), 0) << "closed, never set";

        ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0);
        int fd = SocketOf(ping);
        // The default is read straight from the kernel, so the object's read can be compared
        // against the socket rather than against a stored field.
        const int systemDefault = LinuxOption(fd, row.level, row.option);
        ASSERT_GE(systemDefault, 0);
        EXPECT_EQ(row.read(ping), systemDefault) << "open, never set: the system's value";
        if (row.option == IP_TTL) {
            // For IP_TTL the socket's default must match /proc/sys/net/ipv4/ip_default_ttl, which
            // the helper returns as -1 if unreadable.
            EXPECT_EQ(systemDefault, SystemDefaultTtl());
        }
        // Changed behind the object's back: the read shows what the socket now uses.
        const int poked = 0x10;
        ASSERT_EQ(::setsockopt(fd, row.level, row.option, &poked, sizeof poked), 0);
        EXPECT_EQ(row.read(ping), poked);

        // Example: TimeToLive writes 17 and QOSFlags writes 0x28 (40); getsockopt must show it at
        // once, without reopening.
        EXPECT_EQ(row.write(ping, row.value), 0);
        EXPECT_EQ(LinuxOption(fd, row.level, row.option), row.value) << "applied at once";
        EXPECT_EQ(row.read(ping), row.value);

        EXPECT_EQ(row.write(ping, 0), 0);
        // Traced: TimeToLive after writing 0 still reads 17 on the socket and through the object;
        // QOSFlags after writing 0 reads 0 on both.
        const int afterZero = row.zeroIsSent ? 0 : row.value;
        EXPECT_EQ(LinuxOption(fd, row.level, row.option), afterZero);
        EXPECT_EQ(row.read(ping), afterZero);

        // The value is written again before closing, so the stored value is row.value rather than
        // the 0 just tried.
        EXPECT_EQ(row.write(ping, row.value), 0);
        ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
        EXPECT_EQ(row.read(ping), row.value) << "closed: the stored value";
        ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0);
        // Reopening makes a new socket, so fd is fetched again before checking that the stored
        // value was applied at opening.
        fd = SocketOf(ping);
        EXPECT_EQ(LinuxOption(fd, row.level, row.option), row.value) << "applied on opening";
        EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
    }
}

// Linux has no SIO_RCVALL: any ReceiveAll request fails the activation with 10045, and the
// socket made for it is released again.
TEST(SocketRuntime, ReceiveAllRequestFailsTheActivation) {
    REQUIRE_RAW_SOCKETS();
    struct Row {
        const char* setting;
        int32_t rc;
        const char* text;
        intptr_t active;
    };
    const Row rows[] = {
        {"ReceiveAll=false", 10045, "[10045] Operation not supported on socket", 0},
        {"ReceiveAll=true", 10045, "[10045] Operation not supported on socket", 0},
        {"ReceiveAllMode=0", 10045, "[10045] Operation not supported on socket", 0},
        {"ReceiveAllMode=3", 10045, "[10045] Operation not supported on socket", 0},
        {"ReceiveAllMode=-1", 0, "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        Ping ping;
        ASSERT_EQ(ping.Config(row.setting), 0);
        // The baseline is taken after Config and before activation, so only the activation's own
        // descriptors are counted.
        const size_t descriptors = OpenDescriptors();
        EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), row.rc);
        EXPECT_EQ(ping.LastErrorCode(), row.rc);
        EXPECT_EQ(ping.LastError(), row.text);
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), row.active);
        // SocketHandle is "-1" exactly when the port is not open, whichever way the row ends.
        EXPECT_EQ(Answer(ping, "SocketHandle") == "-1", row.active == 0);
        // A failed activation must leave the count unchanged (its socket released), and a
        // successful one adds exactly one.
        EXPECT_EQ(OpenDescriptors(), descriptors + static_cast<size_t>(row.active));
        EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
    }
}

// ---- addresses ------------------------------------------------------------------------------

// RemoteHost reads back the numeric address it resolved to, empty for none, in either
// family; a failure forgets the address that was there before.
TEST(SocketRuntime, RemoteHostReadsBackTheResolvedAddress) {
    // No raw-socket check is needed here: only RemoteHost is set and read back, and the port is
    // never opened.
    struct Row {
        std::vector<const char*> settings;
        const char* host;
        int32_t rc;
        const char* readBack;
    };
    // The shorthand "127.1", hex "0x7f.0.0.1" and single number "2130706433" all read back as
    // 127.0.0.1. For IPv6 scopes, "%12" is kept, "%+3x" becomes "%3", and "%eth" or a bare "%"
    // drop the scope. An IPv4 literal in IPv6 mode fails with 11001.
    const Row rows[] = {
        {{}, "localhost", 0, "127.0.0.1"},
        {{}, "127.0.0.1", 0, "127.0.0.1"},
        {{}, "255.255.255.255", 0, "255.255.255.255"},
        {{}, "255.255.255.254", 0, "255.255.255.254"},
        {{}, "127.1", 0, "127.0.0.1"},
        {{}, "0x7f.0.0.1", 0, "127.0.0.1"},
        {{}, "2130706433", 0, "127.0.0.1"},
        {{}, "0.0.0.0", 0, ""},  // the address 0 is no address
        {{}, "", 0, ""},
        {{"UseGetAddrInfo=false"}, "localhost", 0, "127.0.0.1"},
        {{"UseGetAddrInfo=false"}, "127.1", 0, "127.0.0.1"},
        {{"UseIPv6=true"}, "::1", 0, "::1"},
        {{"UseIPv6=true"}, "2001:db8::5", 0, "2001:db8::5"},
        {{"UseIPv6=true"}, "fe80::1%12", 0, "fe80::1%12"},
        {{"UseIPv6=true"}, "fe80::1%eth", 0, "fe80::1"},
        {{"UseIPv6=true"}, "fe80::1%+3x", 0, "fe80::1%3"},
        {{"UseIPv6=true"}, "fe80::1%", 0, "fe80::1"},
        {{"UseIPv6=true"}, "127.0.0.1", 11001, ""},
        {{"UseIPv6=true"}, "", 0, ""},
        {{"UseIPv6=true", "UseGetAddrInfo=false"}, "::1", 0, "::1"},
    };
    for (const Row& row : rows) {
        std::string name = row.host;
        for (const char* setting : row.settings)
            name += std::string(" with ") + setting;
        SCOPED_TRACE(name);
        Ping ping;
        for (const char* setting : row.settings) {
            ASSERT_EQ(ping.Config(setting), 0);
        }
        // The family comes from the object's own UseIPv6 answer, so it follows whatever the row's
        // settings made of it.
        const bool ipv6 = Answer(ping, "UseIPv6") == "True";
        ASSERT_EQ(ping.SetText(CORVANE_PING_REMOTE_HOST, ipv6 ? "::2" : "127.0.0.9"), 0);

        EXPECT_EQ(ping.SetText(CORVANE_PING_REMOTE_HOST, row.host), row.rc);
        EXPECT_EQ(ping.LastErrorCode(), row.rc);
        EXPECT_EQ(ping.LastError(), row.rc == 0 ? "" : "[11001] Host not found");
        EXPECT_EQ(ping.GetText(CORVANE_PING_REMOTE_HOST), row.readBack);
        // The UTF-16 read must carry the same characters as the narrow read.
        EXPECT_EQ(ping.GetWide(CORVANE_PING_REMOTE_HOST), test::U16(row.readBack));
    }
}

// LocalHost reads back the address it was set to, and the computer's name while none is
// set; in IPv6 mode the numeric IPv6 address.
TEST(SocketRuntime, LocalHostReadsBack) {
    // gethostname fills at most 255 bytes into a zeroed buffer, so the name is always terminated;
    // an empty name would make the fallback rows meaningless.
    const std::string hostName = HostName();
    ASSERT_FALSE(hostName.empty());
    struct Row {
        const char* setting;   // or null
        const char* host;      // null: never written
        const char* readBack;  // null: the computer's name
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr},
        {"UseIPv6=true", nullptr, nullptr},
        {nullptr, "127.0.0.1", "127.0.0.1"},
        {nullptr, "127.1", "127.0.0.1"},
        {nullptr, "localhost", "127.0.0.1"},
        {nullptr, "255.255.255.255", "255.255.255.255"},
        {nullptr, "", nullptr},
        {"UseGetAddrInfo=false", "localhost", "127.0.0.1"},
        {"UseIPv6=true", "::1", "::1"},
        {"UseIPv6=true", "fe80::2%5", "fe80::2%5"},
        {"UseIPv6=true", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host != nullptr ? row.host : "(never written)") + " " +
                     (row.setting != nullptr ? row.setting : ""));
        Ping ping;
        if (row.setting != nullptr) {
            ASSERT_EQ(ping.Config(row.setting), 0);
        }
        if (row.host != nullptr) {
            EXPECT_EQ(ping.SetText(CORVANE_PING_LOCAL_HOST, row.host), 0);
        }
        // An empty host behaves like one never written and reads back the computer's name.
        EXPECT_EQ(ping.GetText(CORVANE_PING_LOCAL_HOST),
                  row.readBack != nullptr ? row.readBack : hostName);
        // Neither the write nor the read leaves an error code, even for names that resolve through
        // localhost.
        EXPECT_EQ(ping.LastErrorCode(), 0);
    }
}

// With UseIPv6 "2" each LocalHost write chooses the family; RemoteHost then resolves in it.
TEST(SocketRuntime, UseIPv6TwoFollowsLocalHost) {
    struct Step {
        const char* localHost;
        const char* useIpv6;
        const char* localReadBack;
        const char* remoteHost;
        const char* remoteReadBack;
    };
    const Step steps[] = {
        {"127.0.0.1", "False", "127.0.0.1", "127.0.0.3", "127.0.0.3"},
        {"::1", "True", "::1", "::1", "::1"},
        {"127.0.0.2", "False", "127.0.0.2", "127.1", "127.0.0.1"},
        {"fe80::3%4", "True", "fe80::3%4", "fe80::9%4", "fe80::9%4"},
    };
    Ping ping;
    ASSERT_EQ(ping.Config("UseIPv6=2"), 0);
    // Before any LocalHost write, the value 2 answers "True".
    EXPECT_EQ(Answer(ping, "UseIPv6"), "True");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.localHost);
        // Each LocalHost write switches the family to match its literal, as the UseIPv6 answer on
        // the next line shows.
        EXPECT_EQ(ping.SetText(CORVANE_PING_LOCAL_HOST, step.localHost), 0);
        EXPECT_EQ(Answer(ping, "UseIPv6"), step.useIpv6);
        EXPECT_EQ(ping.GetText(CORVANE_PING_LOCAL_HOST), step.localReadBack);
        // RemoteHost is resolved in the family the last LocalHost chose: in the third step "127.1"
        // resolves as IPv4 and reads back 127.0.0.1.
        EXPECT_EQ(ping.SetText(CORVANE_PING_REMOTE_HOST, step.remoteHost), 0);
        EXPECT_EQ(ping.GetText(CORVANE_PING_REMOTE_HOST), step.remoteReadBack);
    }
}

}  // namespace
