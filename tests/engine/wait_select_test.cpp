// The pump without window messages: readiness found by select, and the rules of a select
// pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/pump_fixture.h"

namespace {

using namespace pumptest;

// Without window messages the pump finds readiness with select: the reply is processed
// although no notification is ever posted. With window messages and no notification the
// reply waits until the close drains it, after the timeout.
TEST_F(Pump, WithoutWindowMessagesSelectFindsTheReply) {
    struct Row {
        const char* setting;
        int32_t rc;
        const char* text;
        int asyncSelects;
        bool selected;
    };
    const Row rows[] = {
        {"UseWindowsMessages=false", 0, "", 0, true},
        {"UseWindowsMessages=true", 301, "Timeout.", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ASSERT_TRUE(Fresh());
        ASSERT_EQ(Config(row.setting), 0);
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 2), 0);
        DuringTheWait({Act::kReplyUnnotified});

        EXPECT_EQ(PingHost(), row.rc);
        EXPECT_EQ(LastError(), row.text);
        // The drain of the close still reports a reply that came too late.
        ASSERT_EQ(g_host.responses.size(), 1u);
        EXPECT_EQ(g_host.responses[0].status, "OK");
        EXPECT_EQ(g_script.asyncSelectCalls, row.asyncSelects);
        EXPECT_EQ(!g_script.selectWithWriteSet.empty(), row.selected);
        const bool nonBlocking =
            std::find(g_script.ioctls.begin(), g_script.ioctls.end(),
                      std::make_pair(plat::FIONBIO, 1u)) != g_script.ioctls.end();
        EXPECT_EQ(nonBlocking, row.selected);
    }
}

// One pass of the select poll, seen through DoEvents on an open port: readable means
// FD_READ, FD_WRITE is delivered once, WSAEINTR is retried up to three calls in all.
TEST_F(Pump, SelectPassRules) {
    struct Row {
        const char* name;
        bool data;
        bool except;
        bool writable;
        int32_t selectError;
        int passes;
        std::vector<bool> selectWithWriteSet;
        int recvCalls;
    };
    const Row rows[] = {
        {"readable", true, false, false, 0, 1, {true}, 2},
        {"nothing ready", false, false, false, 0, 2, {true, true}, 0},
        {"exception set only", false, true, false, 0, 1, {true}, 0},
        {"writable once", false, false, true, 0, 3, {true, false, false}, 0},
        {"interrupted calls are retried",
         false,
         false,
         false,
         plat::kWsaEintr,
         1,
         {true, true, true},
         0},
        {"other failures are not", false, false, false, plat::kWsaEinval, 1, {true}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Fresh());
        ASSERT_EQ(Config("UseWindowsMessages=false"), 0);
        ASSERT_EQ(Set(CORVANE_PING_ACTIVE, 1), 0);
        if (row.data) g_script.incoming.push_back(ReplyTo(std::vector<uint8_t>(12, 0x11), false));
        g_script.exceptReady = row.except;
        g_script.writeReady = row.writable;
        g_script.selectError = row.selectError;
        g_script.recvCalls = 0;
        g_script.selectWithWriteSet.clear();

        for (int pass = 0; pass < row.passes; ++pass)
            EXPECT_EQ(Do(CORVANE_PING_DO_EVENTS), 0);
        EXPECT_EQ(g_script.selectWithWriteSet, row.selectWithWriteSet);
        EXPECT_EQ(g_script.recvCalls, row.recvCalls);
        EXPECT_EQ(g_script.datagramsRead, row.data ? 1 : 0);
        EXPECT_EQ(Get(CORVANE_PING_ACTIVE), 1);
    }
}

}  // namespace
