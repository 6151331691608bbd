// What the message-queue tests share: a recording window procedure, a bounded drain of
// the thread's queue, and a fixture with a window class of each test's own.
#pragma once

#include "platform/window.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/socket_notify.h"

namespace mqtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::MSG;
using plat::WPARAM;

constexpr uint32_t kNotify = plat::WM_USER + 103;
constexpr int32_t kFdRead = 1;
constexpr int32_t kFdWrite = 2;

inline long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the recording procedure saw, on the thread that dispatched it.
struct Seen {
    HWND window;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};
inline thread_local std::vector<Seen> t_seen;

inline LRESULT RecordingProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    t_seen.push_back({window, message, wParam, lParam});
    if (message == plat::WM_CLOSE) return plat::DefWindowProcA(window, message, wParam, lParam);
    return static_cast<LRESULT>(message) + 1000;
}

// Takes everything queued for the calling thread, bounded, and returns it.
inline std::vector<MSG> Drain(HWND filter = nullptr) {
    std::vector<MSG> taken;
    MSG msg{};
    for (int i = 0; i < 10000 && plat::PeekMessageA(&msg, filter, 0, 0, plat::PM_REMOVE); ++i) {
        taken.push_back(msg);
    }
    return taken;
}

inline bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Each test gets its own class and cleans its queue on both ends, so the order in which
// the tests of one process run does not matter.
class MessageQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        className_ = "mq_test_class_" + std::to_string(++counter);
        plat::WNDCLASSA wc{};
        wc.style = plat::CS_GLOBALCLASS;
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = 12;
        wc.hInstance = &instance_;
        wc.lpszClassName = className_.c_str();
        ASSERT_NE(plat::RegisterClassA(&wc), 0);
        Drain();
        t_seen.clear();
    }

    void TearDown() override {
        for (HWND w : windows_) {
            if (plat::IsWindow(w)) plat::DestroyWindow(w);
        }
        Drain();
        EXPECT_TRUE(plat::UnregisterClassA(className_.c_str(), &instance_));
        t_seen.clear();
    }

    HWND NewWindow() {
        HWND w = plat::CreateWindowExA(0, className_.c_str(), "", 0, 0, 0, 0, 0,
                                       plat::MessageOnlyParent(), nullptr, &instance_, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        return w;
    }

    int instance_ = 0;
    std::string className_;
    std::vector<HWND> windows_;
};

}  // namespace mqtest
