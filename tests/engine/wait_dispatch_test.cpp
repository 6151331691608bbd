// What the pump of a blocking PingHost dispatches and what it leaves on the thread's
// queue: handlers that destroy or re-enter their object, and the settings that keep other
// windows' messages or foreign events away.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/pump_fixture.h"

namespace {

using namespace pumptest;

// Handlers of the host that destroy their object, start another exchange on it or change
// its settings while one of its calls runs: the call ends with a defined result, a wait
// always ends, and nothing touches freed memory (the sanitizer build and valgrind watch).
TEST_F(Pump, HandlersThatDestroyOrReenterTheirObject) {
    struct Row {
        const char* name;
        std::function<void()> arrange;  // settings, and what the handlers do
        std::function<int32_t()> act;   // the call under test; PingHost when empty
        int32_t rc;
        const char* text;  // the last error text, when the object outlives the call
        size_t responses;
        size_t errors;
        bool activeAfter;
    };
    constexpr bool kDestroyed = true;
    const auto destroyOn = [this](int32_t event) {
        g_host.onEvent = [this, event](int32_t fired) {
            if (fired == event) DestroyPing();
        };
    };
    // An asynchronous request and its answers, queued for DoEvents.
    const auto asynchronous = [this](int replies) {
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 0), 0);
        ASSERT_EQ(PingHost(), 0);
        for (int i = 0; i < replies; ++i)
            Perform(Act::kReply);
    };
    int32_t nested = 0;  // the result of a PingHost started inside another
    const auto doEvents = [this] { return Do(CORVANE_PING_DO_EVENTS); };
    const Row rows[] = {
        {"destroyed by its Response handler in a blocking PingHost",
         [&] {
             destroyOn(CORVANE_PING_EVENT_RESPONSE);
             DuringTheWait({Act::kReply, Act::kReply});
         },
         nullptr, 301, nullptr, 1, 0, kDestroyed},
        {"destroyed by its Response handler in DoEvents",
         [&] {
             asynchronous(2);
             destroyOn(CORVANE_PING_EVENT_RESPONSE);
         },
         doEvents, 0, nullptr, 1, 0, kDestroyed},
        {"destroyed by its Error handler in a blocking PingHost",
         [&] {
             destroyOn(CORVANE_PING_EVENT_ERROR);
             g_script.onSend = [this] {
                 g_script.incoming.push_back({1, 2});  // too short
                 Perform(Act::kReply);
             };
         },
         nullptr, 301, nullptr, 0, 1, kDestroyed},
        {"destroyed by another window's handler during the wait",
         [&] {
             g_host.onPlain = [this] { DestroyPing(); };
             DuringTheWait({Act::kPostPlain, Act::kReply});
         },
         nullptr, 301, nullptr, 0, 0, kDestroyed},
        {"SelectWaitMillis -1 and a host that does not answer",
         [&] {
             ASSERT_EQ(Config("SelectWaitMillis=-1"), 0);
             ASSERT_EQ(Config("TimeoutInMilliseconds=true"), 0);
             ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 300), 0);
         },
         nullptr, 301, "Timeout.", 0, 0, false},
        {"a nested blocking PingHost takes the port of the waiting one",
         [&] {
             nested = -2;
             g_host.onPlain = [this, &nested] {
                 g_host.onPlain = nullptr;
                 DuringTheWait({Act::kReply});
                 nested = PingHost();
             };
             DuringTheWait({Act::kPostPlain});
         },
         [&] {
             const int32_t rc = PingHost();
             EXPECT_EQ(nested, 0) << "the nested exchange got its answer";
             return rc;
         },
         301, "Interrupted.", 1, 0, false},
        {"WM_CLOSE destroyed the hidden window: the next PingHost makes a new one",
         [&] {
             DuringTheWait({Act::kPostCloseToHidden});
             ASSERT_EQ(PingHost(), 301);
             ASSERT_FALSE(plat::IsWindow(hidden_));
             DuringTheWait({Act::kReply});
         },
         nullptr, 0, "", 1, 0, false},
        {"a Response handler resizes the buffer during the helper library's records",
         [&] {
             using D = scripted::HelperRecord::Data;
             scripted::Helper() = {{{0, 1, D::kEcho}, {0, 2, D::kEcho}, {0, 3, D::kEcho}}};
             corvane::SetHelperFunctions(&scripted::kHelperFunctions);
             ASSERT_EQ(Config("UseICMPDLL=true"), 0);
             g_host.onEvent = [this](int32_t) { Set(CORVANE_PING_PACKET_SIZE, 30000); };
         },
         nullptr, 0, "", 3, 0, false},
        {"a Response handler sets Timeout 0 through Config in a blocking PingHost",
         [&] {
             g_host.onEvent = [this](int32_t) { Config("Timeout=0"); };
             DuringTheWait({Act::kReply});
         },
         nullptr, 0, "", 1, 0, false},
        {"a Response handler sets Timeout in the asynchronous mode: the port closes",
         [&] {
             asynchronous(1);
             g_host.onEvent = [this](int32_t) { Config("Timeout=5"); };
         },
         doEvents, 0, "", 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Fresh());
        const plat::HWND hidden = hidden_;
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 5), 0);
        row.arrange();
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_EQ(row.act ? row.act() : PingHost(), row.rc);
        EXPECT_EQ(g_host.responses.size(), row.responses);
        EXPECT_EQ(g_host.errors.size(), row.errors);
        corvane::SetHelperFunctions(nullptr);
        if (row.text == nullptr) {
            EXPECT_EQ(ping_, nullptr);
            EXPECT_FALSE(plat::IsWindow(hidden)) << "freed when the call returned";
            EXPECT_EQ(g_script.closed, g_script.opened) << "its socket went with it";
            continue;
        }
        EXPECT_EQ(LastError(), row.text);
        EXPECT_EQ(Get(CORVANE_PING_ACTIVE), row.activeAfter ? 1 : 0);
    }
}

// With IgnoreOtherWindowEvents the pump takes only the hidden window's messages: the
// reply is processed and the application's message waits in the queue.
TEST_F(Pump, IgnoreOtherWindowEventsLeavesOtherMessagesQueued) {
    struct Row {
        const char* setting;
        std::vector<uint32_t> dispatched;
        std::vector<Queued> queued;
    };
    const Row rows[] = {
        {"IgnoreOtherWindowEvents=false", {kPlainMessage}, {}},
        {"IgnoreOtherWindowEvents=true", {}, {{Where::kMine, kPlainMessage, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        ASSERT_TRUE(Fresh());
        ASSERT_EQ(Config(row.setting), 0);
        ASSERT_EQ(Set(CORVANE_PING_TIMEOUT, 5), 0);
        DuringTheWait({Act::kPostPlain, Act::kReply});

        EXPECT_EQ(PingHost(), 0);
        EXPECT_EQ(LastError(), "");
        ASSERT_EQ(g_host.responses.size(), 1u);
        EXPECT_EQ(g_host.responses[0].status, "OK");
        EXPECT_EQ(g_host.responses[0].source, "127.0.0.1");
        EXPECT_EQ(g_host.dispatched, row.dispatched);
        EXPECT_EQ(TakeQueued(), row.queued);
    }
}

// IgnoreExternalEvents: the hidden window swallows foreign messages that reach it outside
// the pump's own dispatch (a WM_CLOSE would otherwise destroy it); socket notifications
// of the object's own socket always get through.
TEST_F(Pump, IgnoreExternalEventsSwallowsForeignMessages) {
    enum class Delivery { kSent, kApplicationLoop, kPump };
    struct Row {
        const char* name;
        bool ignore;
        Delivery delivery;
        uint32_t message;
        plat::WPARAM wParam;
        bool alive;
        int read;  // datagrams read
    };
    const Row rows[] = {
        {"off, sent", false, Delivery::kSent, plat::WM_CLOSE, 0, false, 0},
        {"off, application loop", false, Delivery::kApplicationLoop, plat::WM_CLOSE, 0, false, 0},
        {"off, pump", false, Delivery::kPump, plat::WM_CLOSE, 0, false, 0},
        {"on, sent", true, Delivery::kSent, plat::WM_CLOSE, 0, true, 0},
        {"on, application loop", true, Delivery::kApplicationLoop, plat::WM_CLOSE, 0, true, 0},
        {"on, pump dispatch is not foreign", true, Delivery::kPump, plat::WM_CLOSE, 0, false, 0},
        {"on, own socket notification", true, Delivery::kApplicationLoop, kNotify, kSocket, true,
         1},
        {"on, notification of another socket", true, Delivery::kApplicationLoop, kNotify,
         kSocket + 1, true, 0},
        {"off, notification of another socket", false, Delivery::kApplicationLoop, kNotify,
         kSocket + 1, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Fresh());
        ASSERT_EQ(Config(row.ignore ? "IgnoreExternalEvents=true" : "IgnoreExternalEvents=false"),
                  0);
        ASSERT_EQ(Set(CORVANE_PING_ACTIVE, 1), 0);
        ASSERT_EQ(Get(CORVANE_PING_ACTIVE), 1);
        g_script.incoming.push_back(ReplyTo(std::vector<uint8_t>(12, 0x11), false));

        if (row.delivery == Delivery::kSent) {
            plat::SendMessageA(hidden_, row.message, row.wParam, plat::FD_READ);
        } else {
            ASSERT_TRUE(plat::PostMessageA(hidden_, row.message, row.wParam, plat::FD_READ));
            if (row.delivery == Delivery::kPump) {
                EXPECT_EQ(Do(CORVANE_PING_DO_EVENTS), 0);
            } else {
                plat::MSG msg{};
                ASSERT_TRUE(plat::PeekMessageA(&msg, hidden_, 0, 0, plat::PM_REMOVE));
                plat::DispatchMessageA(&msg);
            }
        }
        EXPECT_EQ(plat::IsWindow(hidden_), row.alive);
        EXPECT_EQ(g_script.datagramsRead, row.read);
    }
}

}  // namespace
