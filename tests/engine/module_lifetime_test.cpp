// The module's start-up and detach as the objects see them: resolution without the
// runtime, and live objects destroyed before the window class goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/engine/pump_fixture.h"

namespace {

using namespace pumptest;

// Without the module's start-up there are no resolver functions and Windows Sockets is
// not started: getaddrinfo counts as missing (-1), gethostbyname's WSANOTINITIALISED as no
// address; literals need neither.
TEST(DetachedRuntime, ResolutionWithoutTheRuntime) {
    if (ModuleAttached()) GTEST_SKIP() << "the module is started in this program";
    // Windows Sockets may have been started by other code of the program.
    const char* localhost = plat::gethostbyname("localhost") != nullptr ? "127.0.0.1" : "";
    struct Row {
        const char* setting;  // or null
        int32_t property;
        const char* host;
        int32_t rc;
        const char* readBack;
    };
    const Row rows[] = {
        {nullptr, CORVANE_PING_REMOTE_HOST, "localhost", -1, ""},
        {"UseGetAddrInfo=false", CORVANE_PING_REMOTE_HOST, "localhost", 0, localhost},
        {nullptr, CORVANE_PING_REMOTE_HOST, "127.0.0.7", 0, "127.0.0.7"},
        {"UseIPv6=true", CORVANE_PING_REMOTE_HOST, "::1", -1, ""},
        {nullptr, CORVANE_PING_LOCAL_HOST, "127.0.0.7", 0, "127.0.0.7"},
        {"UseIPv6=true", CORVANE_PING_LOCAL_HOST, "::1", -1, nullptr},
    };
    const std::string machine = test::MachineName();
    ASSERT_FALSE(machine.empty());
    const char* hostName = machine.c_str();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " " + (row.setting != nullptr ? row.setting : ""));
        void* ping = Corvane_Ping_Create(nullptr, nullptr, nullptr, 0);
        ASSERT_NE(ping, nullptr);
        if (row.setting != nullptr) {
            intptr_t slots[2] = {reinterpret_cast<intptr_t>(row.setting), 0};
            int32_t lengths[2] = {0, 0};
            ASSERT_EQ(Corvane_Ping_Do(ping, CORVANE_PING_CONFIG, 1, slots, lengths, 0), 0);
        }
        EXPECT_EQ(Corvane_Ping_Set(ping, row.property, 0, reinterpret_cast<intptr_t>(row.host), 0),
                  row.rc);
        EXPECT_EQ(test::SlotText(Corvane_Ping_Get(ping, row.property, 0, nullptr, 0)),
                  row.readBack != nullptr ? row.readBack : hostName);
        Corvane_Ping_Destroy(ping);
    }
}

// At module detach live objects go first, their windows and sockets with them; then the
// window class is gone.
TEST(ModuleDetach, DestroysLiveObjectsBeforeTheWindowClass) {
    g_script = Script{};
    corvane::SetSocketApi(&kScriptedSockets);
    const bool wasAttached = ModuleAttached();
    if (!wasAttached) corvane::ModuleAttach(nullptr);
    void* open = Corvane_Ping_Create(nullptr, nullptr, nullptr, 0);
    void* idle = Corvane_Ping_Create(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(idle, nullptr);
    const plat::HWND openWindow = static_cast<PingComponent*>(open)->WindowHandle();
    const plat::HWND idleWindow = static_cast<PingComponent*>(idle)->WindowHandle();
    ASSERT_NE(openWindow, nullptr);
    ASSERT_NE(idleWindow, nullptr);
    ASSERT_EQ(Corvane_Ping_Set(open, CORVANE_PING_ACTIVE, 0, 1, 0), 0);
    ASSERT_EQ(g_script.opened, 1);

    corvane::ModuleDetach();

    EXPECT_FALSE(plat::IsWindow(openWindow));
    EXPECT_FALSE(plat::IsWindow(idleWindow));
    EXPECT_EQ(g_script.closed, 1) << "the open socket is released";
    const plat::HWND late =
        plat::CreateWindowExA(0, corvane::kSocketWindowClass, "", 0, 0, 0, 0, 0,
                              plat::MessageOnlyParent(), nullptr, nullptr, nullptr);
    EXPECT_EQ(late, nullptr) << "the window class is unregistered";
    if (late != nullptr) plat::DestroyWindow(late);
    corvane::SetSocketApi(nullptr);
    if (wasAttached) corvane::ModuleAttach(nullptr);  // as the other tests left it
}

}  // namespace
