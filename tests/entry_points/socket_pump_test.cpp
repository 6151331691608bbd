// The pump behind DoEvents, Interrupt and Idle, through the entry points on real sockets
// to 127.0.0.1.
#include "tests/entry_points/socket_runtime_support.h"

namespace {

using namespace sockruntime;

// ---- the pump -------------------------------------------------------------------------------

// A DoEvents with an empty queue sleeps up to SelectWaitMillis; with 0 it does not sleep.
TEST(SocketRuntime, DoEventsSleepsUpToSelectWaitMillis) {
    struct Row {
        const char* setting;
        int calls;
        int minMillis;  // for all calls together
        int maxMillis;
    };
    const Row rows[] = {
        {"SelectWaitMillis=0", 50, 0, 500},
        {"SelectWaitMillis=60", 3, 150, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        Ping ping;
        ASSERT_EQ(ping.Config(row.setting), 0);
        const auto start = Clock::now();
        for (int i = 0; i < row.calls; ++i) {
            EXPECT_EQ(ping.Do(CORVANE_PING_DO_EVENTS), 0);
        }
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(millis, row.minMillis);
        EXPECT_LE(millis, row.maxMillis);
    }
}

// An Interrupt made while nothing waits ends the next wait at its first pass, after the
// request went out; a DoEvents in between consumes it.
TEST(SocketRuntime, InterruptBeforeABlockingPing) {
    REQUIRE_RAW_SOCKETS();
    struct Row {
        const char* name;
        bool doEventsFirst;
        int32_t rc;
        const char* text;
    };
    const Row rows[] = {
        {"the wait ends", false, 301, "Interrupted."},
        {"DoEvents consumes it", true, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        Ping ping(&Record, &recorder);
        ASSERT_EQ(ping.Set(CORVANE_PING_TIMEOUT, 3), 0);
        EXPECT_EQ(ping.Do(CORVANE_PING_INTERRUPT), 0);
        if (row.doEventsFirst) {
            EXPECT_EQ(ping.Do(CORVANE_PING_DO_EVENTS), 0);
            EXPECT_EQ(ping.LastError(), "Interrupted.");
        }
        const auto start = Clock::now();
        EXPECT_EQ(ping.DoWithText(CORVANE_PING_PING_HOST, {"127.0.0.1"}), row.rc);
        EXPECT_EQ(ping.LastError(), row.text);
        EXPECT_NE(ping.Get(CORVANE_PING_REQUEST_ID), 0) << "the request was sent";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "not a timeout";
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0);
        if (row.rc == 0) {
            ASSERT_EQ(recorder.responses.size(), 1u);
            EXPECT_EQ(recorder.responses[0].id, ping.Get(CORVANE_PING_REQUEST_ID));
        }
    }
}

// Idle: true unless the port is open and Timeout (in its unit) is at least 1. Writing
// Timeout 0 through the property closes the port; the setting does not.
TEST(SocketRuntime, TimeoutUnitsAndIdle) {
    REQUIRE_RAW_SOCKETS();
    struct Row {
        std::vector<const char*> settings;
        intptr_t property;  // written to Timeout after the settings, unless INTPTR_MIN
        intptr_t timeout;
        intptr_t idle;
    };
    const Row rows[] = {
        {{}, 3, 3, 0},
        {{}, -5, -5, 1},
        {{"Timeout=0"}, INTPTR_MIN, 0, 1},
        {{"TimeoutInMilliseconds=true"}, 1, 1, 0},
        {{"TimeoutInMilliseconds=true"}, 3000000, 2147483, 0},
        {{"IcmpDllTimeout=3000000"}, INTPTR_MIN, 2147483, 0},
        {{"IphlpDllTimeout=-7"}, INTPTR_MIN, -7, 1},
        {{"Timeout=60", "TimeoutInMilliseconds=true"}, INTPTR_MIN, 60, 0},
        {{"TimeoutInMilliseconds=true", "Timeout=999", "TimeoutInMilliseconds=false"},
         INTPTR_MIN,
         999,
         0},
    };
    for (const Row& row : rows) {
        std::string name;
        for (const char* setting : row.settings)
            name += std::string(setting) + " ";
        SCOPED_TRACE(name + std::to_string(row.property));
        Ping ping;
        for (const char* setting : row.settings) {
            ASSERT_EQ(ping.Config(setting), 0);
        }
        if (row.property != INTPTR_MIN) {
            ASSERT_EQ(ping.Set(CORVANE_PING_TIMEOUT, row.property), 0);
        }
        EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1) << "closed";
        ASSERT_EQ(ping.Set(CORVANE_PING_ACTIVE, 1), 0);
        EXPECT_EQ(ping.Get(CORVANE_PING_TIMEOUT), row.timeout);
        EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), row.idle);
        EXPECT_EQ(ping.Set(CORVANE_PING_TIMEOUT, 0), 0);
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0) << "Timeout 0 closes the port";
        EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1);
    }
}

// A blocking PingHost to 127.0.0.1 is answered under every pump switch; its handler sees
// the port open and the object busy, and PingHost closes the port before it returns.
TEST(SocketRuntime, BlockingPingUnderEachPumpSwitch) {
    REQUIRE_RAW_SOCKETS();
    const char* rows[] = {
        nullptr,
        "UseWindowsMessages=false",
        "IgnoreOtherWindowEvents=true",
        "IgnoreExternalEvents=true",
        "AbsoluteTimeout=true",
        "SelectWaitMillis=0",
    };
    for (const char* setting : rows) {
        SCOPED_TRACE(setting != nullptr ? setting : "defaults");
        Recorder recorder;
        Ping ping(&Record, &recorder);
        recorder.ping = &ping;
        if (setting != nullptr) {
            ASSERT_EQ(ping.Config(setting), 0);
        }
        ASSERT_EQ(ping.Set(CORVANE_PING_TIMEOUT, 3), 0);
        EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1);

        EXPECT_EQ(ping.DoWithText(CORVANE_PING_PING_HOST, {"127.0.0.1"}), 0);
        EXPECT_EQ(ping.LastError(), "");
        ASSERT_EQ(recorder.responses.size(), 1u);
        const Response& response = recorder.responses[0];
        EXPECT_EQ(response.id, ping.Get(CORVANE_PING_REQUEST_ID));
        EXPECT_EQ(response.source, "127.0.0.1");
        EXPECT_EQ(response.status, "OK");
        EXPECT_EQ(response.idle, 0);
        EXPECT_EQ(response.active, 1);
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0);
        EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1);
        EXPECT_TRUE(recorder.errors.empty());
    }
}

// With Timeout 0 PingHost returns at once and leaves the port open; the reply arrives while
// the caller pumps.
TEST(SocketRuntime, AsynchronousPingAnsweredWhilePumping) {
    REQUIRE_RAW_SOCKETS();
    Recorder recorder;
    Ping ping(&Record, &recorder);
    recorder.ping = &ping;
    ASSERT_EQ(ping.Set(CORVANE_PING_TIMEOUT, 0), 0);
    EXPECT_EQ(ping.DoWithText(CORVANE_PING_PING_HOST, {"127.0.0.1"}), 0);
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 1);
    EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), 1);
    // Without matching, the open socket reports any ICMP message the host receives; ours
    // carries the request id.
    const auto id = ping.Get(CORVANE_PING_REQUEST_ID);
    const auto ours = [&] {
        for (const Response& response : recorder.responses) {
            if (response.id == id) return &response;
        }
        return static_cast<const Response*>(nullptr);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (int pass = 0; pass < 500 && ours() == nullptr && Clock::now() < deadline; ++pass) {
        ping.Do(CORVANE_PING_DO_EVENTS);
    }
    ASSERT_NE(ours(), nullptr);
    EXPECT_EQ(ours()->status, "OK");
    EXPECT_EQ(ours()->source, "127.0.0.1");
    EXPECT_EQ(ours()->idle, 1);
    EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 1) << "asynchronous replies leave the port open";
    EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, 0), 0);
}

}  // namespace
