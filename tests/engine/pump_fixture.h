// The pump tests' scripted world: a scripted socket and tick count in place of the real
// ones, a watchdog that ends a wait which does not end by itself, a host with a window of
// its own, and the fixture Pump that drives one ping object through them. Nothing here
// touches the network.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/corvane20.h"
#include "engine/core/module_state.h"
#include "engine/core/ping_component.h"
#include "engine/icmp/helper_library.h"
#include "engine/net/socket_api.h"
#include "engine/net/socket_core.h"
#include "engine/net/socket_runtime.h"
#include "platform/sockets.h"
#include "platform/window.h"
#include "tests/engine/scripted_socket.h"
#include "tests/support/internet_checksum.h"
#include "tests/support/slot_text.h"
#include "tests/support/system.h"

namespace pumptest {

using corvane::PingComponent;

constexpr plat::SOCKET kSocket = 0x7A5C;  // far above any descriptor of this process
constexpr uint32_t kNotify = corvane::SocketCore::kSocketNotifyMessage;
constexpr uint32_t kPlainMessage = plat::WM_USER + 1;
constexpr uint32_t kInterruptMessage = plat::WM_USER + 2;
constexpr int kQuitCode = 7;
constexpr char kTestClass[] = "wait_pump_test_window";

// ---- the scripted socket and clock ------------------------------------------------------

struct Script {
    int opened = 0;
    int closed = 0;
    int32_t lastError = 0;
    std::deque<std::vector<uint8_t>> incoming;
    std::vector<std::vector<uint8_t>> sent;
    int recvCalls = 0;
    int datagramsRead = 0;
    int asyncSelectCalls = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ioctls;  // command, argument
    std::vector<bool> selectWithWriteSet;               // one entry per select call
    int32_t selectError = 0;                            // non-zero: select fails with it
    bool exceptReady = false;
    bool writeReady = false;
    std::function<void()> onSend;

    uint32_t now = 0;
    uint32_t step = 50;  // every tick count reading advances the clock by this much
    int ticks = 0;
    uint32_t firstTick = 0;
    uint32_t lastTick = 0;
    std::function<void(uint32_t)> onTick;

    bool runaway = false;  // the watchdog had to end a wait

    uint32_t Elapsed() const { return lastTick - firstTick; }  // wraps like the tick count
};

inline Script g_script;

// Ends a wait that does not end by itself, so that a faulty engine fails the test instead
// of hanging it: after a while it posts WM_CLOSE to the hidden window (which ends a wait
// on window messages), and the scripted calls of a select wait then call Interrupt.
class Watchdog {
  public:
    // ping: where the fixture keeps its handle (null once a row destroyed the object).
    void Start(plat::HWND hidden, void* const* ping) {
        ping_ = ping;
        fired_ = false;
        stop_ = false;
        thread_ = std::thread([this, hidden] {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::seconds(10), [this] { return stop_; })) {
                return;
            }
            fired_ = true;
            plat::PostMessageA(hidden, plat::WM_CLOSE, 0, 0);
        });
    }
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        ping_ = nullptr;
    }
    bool fired() const { return fired_; }
    // On the waiting thread: interrupts the wait once the watchdog has fired.
    void Check() {
        if (!fired_ || g_script.runaway || ping_ == nullptr || *ping_ == nullptr) return;
        g_script.runaway = true;
        intptr_t slots[1] = {0};
        int32_t lengths[1] = {0};
        Corvane_Ping_Do(*ping_, CORVANE_PING_INTERRUPT, 0, slots, lengths, 0);
    }

  private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::atomic<bool> fired_{false};
    void* const* ping_ = nullptr;
};

inline Watchdog g_watchdog;

inline plat::SOCKET ScriptedSocket(int, int, int) {
    ++g_script.opened;
    return kSocket;
}
inline int Succeed(plat::SOCKET, const void*, int) {
    return 0;
}
inline int ScriptedSend(plat::SOCKET, const void* data, int length, int) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    g_script.sent.emplace_back(bytes, bytes + length);
    if (g_script.onSend) g_script.onSend();
    return length;
}
inline int ScriptedSendTo(plat::SOCKET s, const void* data, int length, int flags, const void*,
                          int) {
    return ScriptedSend(s, data, length, flags);
}
inline int ScriptedRecv(plat::SOCKET, void* buffer, int length, int) {
    ++g_script.recvCalls;
    if (g_script.incoming.empty()) {
        g_script.lastError = plat::kWsaEwouldblock;
        return plat::SOCKET_ERROR;
    }
    const std::vector<uint8_t> datagram = std::move(g_script.incoming.front());
    g_script.incoming.pop_front();
    const size_t size = std::min(datagram.size(), static_cast<size_t>(length));
    std::memcpy(buffer, datagram.data(), size);
    ++g_script.datagramsRead;
    return static_cast<int>(size);
}
inline int ScriptedRecvFrom(plat::SOCKET s, void* buffer, int length, int flags, void* from,
                            int* fromLength) {
    if (from != nullptr && fromLength != nullptr &&
        *fromLength >= static_cast<int>(sizeof(plat::sockaddr_in))) {
        plat::sockaddr_in source{};
        source.sin_family = plat::AF_INET;
        source.sin_addr = 0x0100007F;  // 127.0.0.1
        std::memcpy(from, &source, sizeof source);
        *fromLength = sizeof source;
    }
    return ScriptedRecv(s, buffer, length, flags);
}
inline int ScriptedClose(plat::SOCKET) {
    ++g_script.closed;
    return 0;
}
inline int ScriptedSetOption(plat::SOCKET, int, int, const void*, int) {
    return 0;
}
inline int ScriptedGetOption(plat::SOCKET, int, int, void* value, int* length) {
    if (value != nullptr && length != nullptr && *length >= 4) {
        const int32_t hops = 64;
        std::memcpy(value, &hops, sizeof hops);
        *length = 4;
    }
    return 0;
}
inline int ScriptedIoctl(plat::SOCKET, uint32_t command, uint32_t* argument) {
    g_script.ioctls.emplace_back(command, argument != nullptr ? *argument : 0u);
    return 0;
}
inline int ScriptedSelect(int, plat::fd_set* read, plat::fd_set* write, plat::fd_set* except,
                          const plat::timeval*) {
    g_script.selectWithWriteSet.push_back(write != nullptr);
    g_watchdog.Check();
    if (g_script.selectError != 0) {
        g_script.lastError = g_script.selectError;
        return plat::SOCKET_ERROR;
    }
    int ready = 0;
    const auto mark = [&ready](plat::fd_set* set, bool on) {
        if (set == nullptr) return;
        set->fd_count = on ? 1 : 0;
        ready += on ? 1 : 0;
    };
    mark(read, !g_script.incoming.empty());
    mark(write, g_script.writeReady);
    mark(except, g_script.exceptReady);
    return ready;
}
inline int ScriptedAsyncSelect(plat::SOCKET, plat::HWND, uint32_t, int32_t) {
    ++g_script.asyncSelectCalls;
    return 0;
}
inline int32_t ScriptedLastError() {
    return g_script.lastError;
}

inline bool NoStamp(int64_t*) {
    return false;
}
inline bool NoBufferSize(plat::SOCKET, int64_t*) {
    return false;
}
inline bool NoDropCount(plat::SOCKET, uint64_t*) {
    return false;
}

inline const corvane::SocketApi kScriptedSockets = {
    ScriptedSocket,      Succeed,           Succeed,          ScriptedSend,
    ScriptedSendTo,      ScriptedRecv,      ScriptedRecvFrom, ScriptedClose,
    ScriptedSetOption,   ScriptedGetOption, ScriptedIoctl,    ScriptedSelect,
    ScriptedAsyncSelect, ScriptedLastError, NoStamp,          NoBufferSize,
    NoDropCount,
};

inline uint32_t ScriptedTicks() {
    const uint32_t value = g_script.now;
    g_script.now += g_script.step;
    if (g_script.ticks++ == 0) g_script.firstTick = value;
    g_script.lastTick = value;
    if (g_script.onTick) g_script.onTick(value);
    g_watchdog.Check();
    return value;
}
inline bool ScriptedCounter(int64_t* counter) {
    *counter = int64_t{g_script.now} * 1000;
    return true;
}
inline bool ScriptedFrequency(int64_t* frequency) {
    *frequency = 1000000;
    return true;
}

inline const corvane::ClockApi kScriptedClocks = {ScriptedTicks, ScriptedCounter,
                                                  ScriptedFrequency};

// ---- datagrams --------------------------------------------------------------------------

// The echo reply 127.0.0.1 would give to an echo request, as a raw IPv4 socket reads it;
// a foreign one carries another identifier.
inline std::vector<uint8_t> ReplyTo(const std::vector<uint8_t>& request, bool matching) {
    std::vector<uint8_t> datagram(20 + request.size(), 0);
    datagram[0] = 0x45;
    datagram[2] = static_cast<uint8_t>(datagram.size() >> 8);
    datagram[3] = static_cast<uint8_t>(datagram.size());
    datagram[8] = 64;
    datagram[9] = 1;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(&datagram[12], loopback, 4);
    std::memcpy(&datagram[16], loopback, 4);
    uint8_t* icmp = &datagram[20];
    std::memcpy(icmp, request.data(), request.size());
    icmp[0] = 0;  // echo reply
    icmp[2] = icmp[3] = 0;
    if (!matching && request.size() > 4) icmp[4] ^= 0x5A;
    const uint16_t sum = test::InternetChecksum(icmp, request.size());
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    return datagram;
}

// Started by ModuleAttach: the resolver functions are looked up then.
inline bool ModuleAttached() {
    return corvane::Runtime().resolver.getaddrinfo != nullptr;
}

// ---- the host side: events, a window of the test's own, the thread's queue ----------------

struct Response {
    int32_t id;
    std::string source;
    std::string status;
};

struct Host {
    void* ping = nullptr;
    std::vector<Response> responses;
    std::vector<int32_t> errors;
    std::vector<uint32_t> dispatched;      // messages the test window received
    std::function<void()> onPlain;         // run by the test window's handler
    std::function<void(int32_t)> onEvent;  // run by the event handler, after the record
};

inline Host g_host;

inline int32_t OnEvent(void*, int32_t event, int32_t count, intptr_t* params, int32_t*) {
    if (event == CORVANE_PING_EVENT_RESPONSE && count >= 3) {
        g_host.responses.push_back({static_cast<int32_t>(params[0]), test::SlotText(params[1]),
                                    test::SlotText(params[2])});
    } else if (event == CORVANE_PING_EVENT_ERROR && count >= 1) {
        g_host.errors.push_back(static_cast<int32_t>(params[0]));
    }
    if (g_host.onEvent) g_host.onEvent(event);
    return 0;
}

inline plat::LRESULT TestWindowProc(plat::HWND window, uint32_t message, plat::WPARAM wParam,
                                    plat::LPARAM lParam) {
    // What the system sends while it creates and destroys the window (Windows does, the
    // Linux queues do not) is not the test's.
    if (message != plat::WM_CLOSE && message < plat::WM_USER) {
        return plat::DefWindowProcA(window, message, wParam, lParam);
    }
    g_host.dispatched.push_back(message);
    if (message == kPlainMessage && g_host.onPlain) g_host.onPlain();
    if (message == kInterruptMessage) {
        intptr_t slots[1] = {0};
        int32_t lengths[1] = {0};
        Corvane_Ping_Do(g_host.ping, CORVANE_PING_INTERRUPT, 0, slots, lengths, 0);
    }
    return 0;  // WM_CLOSE is not passed on: this window stays
}

enum class Where { kMine, kHidden, kThread };

struct Queued {
    Where where;
    uint32_t message;
    uintptr_t wParam;
    bool operator==(const Queued&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Queued& q) {
    const char* where = q.where == Where::kMine     ? "mine"
                        : q.where == Where::kHidden ? "hidden"
                                                    : "thread";
    return os << "{" << where << " " << q.message << " " << q.wParam << "}";
}

// What a host does around the wait.
enum class Act {
    kPostPlain,          // a message to the test window
    kPostInterrupt,      // a message whose handler calls Interrupt through the entry point
    kPostCloseToMine,    // WM_CLOSE to the test window
    kPostCloseToHidden,  // WM_CLOSE to the object's hidden window
    kPostQuit,           // PostQuitMessage
    kInterrupt,          // Interrupt through the entry point
    kReply,              // the matching echo reply arrives, with its notification
    kReplyUnnotified,    // the matching echo reply arrives, no notification is posted
};

class Pump : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The window class and Windows Sockets; other tests of this program may have
        // started the module already and expect it to stay started.
        attachedHere_ = !ModuleAttached();
        if (attachedHere_) corvane::ModuleAttach(nullptr);
        plat::WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = TestWindowProc;
        windowClass.lpszClassName = kTestClass;
        plat::RegisterClassA(&windowClass);
    }
    static void TearDownTestSuite() {
        plat::UnregisterClassA(kTestClass, nullptr);
        if (attachedHere_) corvane::ModuleDetach();
    }
    static inline bool attachedHere_ = false;

    void SetUp() override {
        g_script = Script{};
        g_script.now = 1000;
        g_host = Host{};
        corvane::SetSocketApi(&kScriptedSockets);
        corvane::SetClockApi(&kScriptedClocks);
        mine_ = plat::CreateWindowExA(0, kTestClass, "", 0, 0, 0, 0, 0, plat::MessageOnlyParent(),
                                      nullptr, nullptr, nullptr);
        ASSERT_NE(mine_, nullptr);
        ping_ = Corvane_Ping_Create(&OnEvent, nullptr, nullptr, 0);
        ASSERT_NE(ping_, nullptr);
        g_host.ping = ping_;
        hidden_ = static_cast<PingComponent*>(ping_)->WindowHandle();
        ASSERT_NE(hidden_, nullptr);
        g_watchdog.Start(hidden_, &ping_);
        // Short real sleeps keep the passes quick; the scripted clock makes the time.
        ASSERT_EQ(Config("SelectWaitMillis=1"), 0);
    }

    void TearDown() override {
        g_watchdog.Stop();
        EXPECT_FALSE(g_watchdog.fired()) << "a wait did not end by itself";
        if (ping_ != nullptr) Corvane_Ping_Destroy(ping_);
        ping_ = nullptr;
        plat::DestroyWindow(mine_);
        corvane::SetSocketApi(nullptr);
        corvane::SetClockApi(nullptr);
        TakeQueued();
        g_script = Script{};
    }

    // A new object and window for the next row of a table.
    bool Fresh() {
        TearDown();
        SetUp();
        return !HasFatalFailure();
    }

    int32_t Config(const char* setting) const {
        intptr_t slots[2] = {reinterpret_cast<intptr_t>(setting), 0};
        int32_t lengths[2] = {0, 0};
        return Corvane_Ping_Do(ping_, CORVANE_PING_CONFIG, 1, slots, lengths, 0);
    }
    int32_t Set(int32_t property, intptr_t value) const {
        return Corvane_Ping_Set(ping_, property, 0, value, 0);
    }
    intptr_t Get(int32_t property) const {
        return Corvane_Ping_Get(ping_, property, 0, nullptr, 0);
    }
    int32_t Do(int32_t method) const {
        intptr_t slots[1] = {0};
        int32_t lengths[1] = {0};
        return Corvane_Ping_Do(ping_, method, 0, slots, lengths, 0);
    }
    int32_t PingHost(const char* host = "127.0.0.1") const {
        intptr_t slots[2] = {reinterpret_cast<intptr_t>(host), 0};
        int32_t lengths[2] = {0, 0};
        return Corvane_Ping_Do(ping_, CORVANE_PING_PING_HOST, 1, slots, lengths, 0);
    }
    std::string LastError() const {
        const char* text = Corvane_Ping_GetLastError(ping_);
        return text != nullptr ? text : "";
    }

    void Perform(Act act) const {
        switch (act) {
            case Act::kPostPlain:
                plat::PostMessageA(mine_, kPlainMessage, 0, 0);
                break;
            case Act::kPostInterrupt:
                plat::PostMessageA(mine_, kInterruptMessage, 0, 0);
                break;
            case Act::kPostCloseToMine:
                plat::PostMessageA(mine_, plat::WM_CLOSE, 0, 0);
                break;
            case Act::kPostCloseToHidden:
                plat::PostMessageA(hidden_, plat::WM_CLOSE, 0, 0);
                break;
            case Act::kPostQuit:
                plat::PostQuitMessage(kQuitCode);
                break;
            case Act::kInterrupt:
                Do(CORVANE_PING_INTERRUPT);
                break;
            case Act::kReply:
            case Act::kReplyUnnotified:
                g_script.incoming.push_back(ReplyTo(g_script.sent.back(), true));
                if (act == Act::kReply) Notify();
                break;
        }
    }
    // Runs the acts when the request goes out, that is, inside the PingHost.
    void DuringTheWait(std::vector<Act> acts) const {
        g_script.onSend = [this, acts] {
            for (Act act : acts)
                Perform(act);
        };
    }

    // A readability notice to the object's hidden window, the one it has now.
    void Notify() const {
        plat::PostMessageA(static_cast<PingComponent*>(ping_)->WindowHandle(), kNotify, kSocket,
                           plat::FD_READ);
    }
    // The host destroys its object (from a handler, say); the fixture then leaves it alone.
    void DestroyPing() {
        Corvane_Ping_Destroy(ping_);
        ping_ = nullptr;
        g_host.ping = nullptr;
    }

    // Empties the thread's queue (bounded) and tells what was in it.
    std::vector<Queued> TakeQueued() const {
        std::vector<Queued> found;
        plat::MSG msg{};
        for (int i = 0; i < 1000 && plat::PeekMessageA(&msg, nullptr, 0, 0, plat::PM_REMOVE); ++i) {
            const Where where = msg.hwnd == mine_     ? Where::kMine
                                : msg.hwnd == hidden_ ? Where::kHidden
                                                      : Where::kThread;
            found.push_back({where, msg.message, msg.wParam});
        }
        return found;
    }

    void* ping_ = nullptr;
    plat::HWND mine_ = nullptr;
    plat::HWND hidden_ = nullptr;
};

}  // namespace pumptest
