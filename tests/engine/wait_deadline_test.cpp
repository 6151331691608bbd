// The event pump of a blocking PingHost, driven by a scripted socket and a scripted tick
// count: what ends a wait and in which pass, how received datagrams move the deadline, and
// what an idle object reports inside a wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/pump_fixture.h"

namespace {

using namespace pumptest;

// A request that is never answered: the wait ends with "Timeout." at the first pass whose
// tick count lies beyond the deadline, however the 32-bit tick count wraps meanwhile.
TEST_F(Pump, UnansweredRequestEndsAtTheDeadline) {
    struct Row {
        const char* name;
        uint32_t start;
        bool milliseconds;
        int32_t timeout;
        uint32_t timeoutMs;
    };
    const Row rows[] = {
        {"seconds", 1000, false, 1, 1000},
        {"milliseconds", 1000, true, 300, 300},
        {"tick count wraps during the wait", 0xFFFFFFFFu - 500, false, 1, 1000},
        // Started just before the send: the deadline, restarted after it, sums to exactly 0.
        {"deadline lands on 0", 0u - 1000u - 50u, true, 1000, 1000},
        {"start at the last tick", 0xFFFFFFFFu, true, 400, 400},
        {"across the signed boundary", 0x7FFFFFFFu - 200, true, 600, 600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Fresh());
        if (row.milliseconds) {
            ASSERT_EQ(Config("TimeoutInMilliseconds=true"), 0);
        }
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, row.timeout), 0);
        g_script.now = row.start;

        EXPECT_EQ(PingHost(), 301);
        EXPECT_EQ(LastError(), "Timeout.");
        ASSERT_EQ(g_script.sent.size(), 1u);
        EXPECT_EQ(g_script.sent[0][0], 8) << "an echo request went out";
        EXPECT_GT(g_script.Elapsed(), row.timeoutMs) << "ended before the deadline";
        EXPECT_LE(g_script.Elapsed(), row.timeoutMs + 3 * g_script.step) << "ended late";
        EXPECT_EQ(g_script.opened, 1);
        EXPECT_EQ(g_script.closed, 1);
        EXPECT_EQ(Get(CORVANE_PING_ACTIVE), 0);
        EXPECT_TRUE(g_host.responses.empty());
    }
}

// A negative timeout puts the deadline in the past: the request is sent, and the first
// pass, which takes one message, ends the wait.
TEST_F(Pump, NegativeTimeoutEndsAtTheFirstPass) {
    struct Row {
        const char* name;
        bool milliseconds;
        int32_t timeout;
    };
    const Row rows[] = {
        {"seconds", false, -5},
        {"milliseconds", true, -1},
        {"lowest", false, -2147483},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Fresh());
        if (row.milliseconds) {
            ASSERT_EQ(Config("TimeoutInMilliseconds=true"), 0);
        }
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, row.timeout), 0);
        DuringTheWait({Act::kPostPlain, Act::kPostPlain});

        EXPECT_EQ(PingHost(), 301);
        EXPECT_EQ(LastError(), "Timeout.");
        EXPECT_EQ(g_script.sent.size(), 1u);
        EXPECT_EQ(g_host.dispatched, std::vector<uint32_t>{kPlainMessage});
        EXPECT_EQ(TakeQueued(), (std::vector<Queued>{{Where::kMine, kPlainMessage, 0}}));
    }
}

// Interrupt, WM_CLOSE, WM_QUIT and the loss of the hidden window end a wait with 301
// "Interrupted." in the pass that sees them; what the pump did not take stays queued.
TEST_F(Pump, InterruptionsEndTheWaitInTheirPass) {
    struct Row {
        const char* name;
        std::vector<Act> before;
        std::vector<Act> during;
        std::vector<uint32_t> dispatched;
        std::vector<Queued> queued;
        bool hiddenAlive;
    };
    const Row rows[] = {
        {"Interrupt before the wait: the first pass ends it",
         {Act::kInterrupt, Act::kPostPlain},
         {},
         {},
         {{Where::kMine, kPlainMessage, 0}},
         true},
        {"Interrupt from another window's handler",
         {},
         {Act::kPostInterrupt, Act::kPostPlain},
         {kInterruptMessage},
         {{Where::kMine, kPlainMessage, 0}},
         true},
        {"WM_CLOSE to another window is dispatched first",
         {},
         {Act::kPostCloseToMine, Act::kPostPlain},
         {plat::WM_CLOSE},
         {{Where::kMine, kPlainMessage, 0}},
         true},
        {"WM_CLOSE after other messages",
         {},
         {Act::kPostPlain, Act::kPostCloseToMine, Act::kPostPlain},
         {kPlainMessage, plat::WM_CLOSE},
         {{Where::kMine, kPlainMessage, 0}},
         true},
        {"WM_CLOSE destroys the hidden window",
         {},
         {Act::kPostCloseToHidden, Act::kPostPlain},
         {},
         {{Where::kMine, kPlainMessage, 0}},
         false},
        {"WM_QUIT is put back",
         {},
         {Act::kPostQuit},
         {},
         {{Where::kThread, plat::WM_QUIT, kQuitCode}},
         true},
        {"WM_QUIT comes after the other messages",
         {},
         {Act::kPostQuit, Act::kPostPlain},
         {kPlainMessage},
         {{Where::kThread, plat::WM_QUIT, kQuitCode}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Fresh());
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 5), 0);
        for (Act act : row.before)
            Perform(act);
        DuringTheWait(row.during);

        EXPECT_EQ(PingHost(), 301);
        EXPECT_EQ(LastError(), "Interrupted.");
        EXPECT_EQ(g_script.sent.size(), 1u) << "the request is sent before the wait";
        EXPECT_LT(g_script.Elapsed(), 5000u) << "not a timeout";
        EXPECT_EQ(g_host.dispatched, row.dispatched);
        EXPECT_EQ(TakeQueued(), row.queued);
        EXPECT_EQ(plat::IsWindow(hidden_), row.hiddenAlive);
        EXPECT_EQ(g_script.closed, g_script.opened) << "the socket is closed on the way out";
    }
}

// A consumed interrupt does not end the next wait.
TEST_F(Pump, InterruptIsConsumedOnce) {
    ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 5), 0);
    DuringTheWait({Act::kPostInterrupt});
    EXPECT_EQ(PingHost(), 301);
    EXPECT_EQ(LastError(), "Interrupted.");

    DuringTheWait({Act::kReply});
    EXPECT_EQ(PingHost(), 0);
    EXPECT_EQ(LastError(), "");
    ASSERT_EQ(g_host.responses.size(), 1u);
    EXPECT_EQ(g_host.responses[0].status, "OK");
    EXPECT_EQ(g_host.responses[0].id, static_cast<int32_t>(Get(CORVANE_PING_REQUEST_ID)));
}

// Unless AbsoluteTimeout is on, every datagram that arrives restarts the deadline, even one
// that does not answer the request.
TEST_F(Pump, ReceivedDatagramsRestartTheDeadline) {
    struct Row {
        const char* setting;
        uint32_t earliest;  // elapsed ticks, exclusive
        uint32_t latest;
        int read;
    };
    constexpr uint32_t kTimeout = 1000;
    const uint32_t arrivals[] = {600, 1200, 1800};
    const Row rows[] = {
        {"AbsoluteTimeout=false", 1800 + kTimeout, 1800 + kTimeout + 5 * 50, 3},
        {"AbsoluteTimeout=true", kTimeout, kTimeout + 3 * 50, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ASSERT_TRUE(Fresh());
        ASSERT_EQ(Config(row.setting), 0);
        ASSERT_EQ(Config("TimeoutInMilliseconds=true"), 0);
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, kTimeout), 0);
        size_t next = 0;
        g_script.onTick = [&](uint32_t value) {
            if (next == std::size(arrivals) || g_script.sent.empty()) return;
            if (value - g_script.firstTick < arrivals[next]) return;
            ++next;
            g_script.incoming.push_back(ReplyTo(g_script.sent.back(), false));
            plat::PostMessageA(hidden_, kNotify, kSocket, plat::FD_READ);
        };

        EXPECT_EQ(PingHost(), 301);
        EXPECT_EQ(LastError(), "Timeout.");
        EXPECT_GT(g_script.Elapsed(), row.earliest);
        EXPECT_LE(g_script.Elapsed(), row.latest);
        EXPECT_EQ(g_script.datagramsRead, row.read);
        EXPECT_TRUE(g_host.responses.empty()) << "foreign replies are not answers";
        g_script.onTick = nullptr;
    }
}

// Idle is false while a blocking PingHost waits, as a handler inside the wait sees it.
TEST_F(Pump, IdleInsideTheWait) {
    ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 5), 0);
    EXPECT_EQ(Get(CORVANE_PING_IDLE), 1);
    intptr_t idle = -1;
    intptr_t active = -1;
    g_host.onPlain = [&] {
        idle = Get(CORVANE_PING_IDLE);
        active = Get(CORVANE_PING_ACTIVE);
    };
    DuringTheWait({Act::kPostPlain, Act::kReply});

    EXPECT_EQ(PingHost(), 0);
    g_host.onPlain = nullptr;
    EXPECT_EQ(idle, 0);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(Get(CORVANE_PING_IDLE), 1);
    EXPECT_EQ(Get(CORVANE_PING_ACTIVE), 0);
}

}  // namespace
