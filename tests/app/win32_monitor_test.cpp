// The Win32 monitor window under Wine on a virtual display, with the engine this program
// carries: opened with two hosts, it has a row for each once they answer, their figures in
// the list view's cells, and the title counts them.
#include <winsock2.h>

#include "app/window/win32_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "component/crvping/entry_points.h"
#include "tests/support/system.h"

namespace {

// Dispatches what is queued until done() holds, for at most milliseconds.
template <typename Done>
bool PumpUntil(Done done, int milliseconds) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (;;) {
        MSG msg{};
        for (int i = 0; i < 10000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

std::wstring Cell(HWND list, int row, int column) {
    wchar_t text[128] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 128;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

TEST(Win32Monitor, ARowPerHostOnceTheyAnswer) {
    if (!test::Privileged()) GTEST_SKIP() << "raw ICMP sockets need root under Wine";
    using namespace std::chrono_literals;
    crv::EngineSession engine;
    app::MonitorSession session(app::PortSettings{}, 200ms, 1000ms);
    app::TargetSources sources;
    sources.hosts = {"127.0.0.1", "127.0.0.2"};
    ASSERT_TRUE(session.AddHosts(sources).empty());
    app::Win32Monitor window(session);
    ASSERT_NE(window.Handle(), nullptr);
    window.Show();
    const app::MonitorModel& model = session.Model();
    ASSERT_TRUE(PumpUntil(
        [&] { return model.Host(0).stats.received >= 2 && model.Host(1).stats.received >= 2; },
        20000));
    window.Redraw();
    PumpUntil([] { return false; }, 100);
    ASSERT_EQ(SendMessageW(window.List(), LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(Cell(window.List(), 0, 1), L"127.0.0.1");
    EXPECT_EQ(Cell(window.List(), 1, 1), L"127.0.0.2");
    EXPECT_NE(Cell(window.List(), 0, 3), L"0");    // received
    EXPECT_EQ(Cell(window.List(), 1, 10), L"OK");  // status
    wchar_t title[128] = {};
    GetWindowTextW(window.Handle(), title, 128);
    EXPECT_NE(std::wstring(title).find(L"2/2"), std::wstring::npos) << std::wstring(title).size();
}

}  // namespace
