// What the socket runtime tests share: whether raw sockets may be opened, answers and
// numbers of Config queries, the Linux descriptor behind a ping object and its options,
// and a recorder of the events.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/entry_points/engine_module.h"
#include "tests/support/slot_text.h"
#include "tests/support/test_hosts.h"

namespace sockruntime {

using test::Ping;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kNeedRawSockets = "raw ICMP sockets need root or CAP_NET_RAW";

inline bool RawSocketsAllowed() {
    static const bool allowed = [] {
        const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }();
    return allowed;
}

#define REQUIRE_RAW_SOCKETS()                                      \
    do {                                                           \
        if (!RawSocketsAllowed()) GTEST_SKIP() << kNeedRawSockets; \
    } while (false)

inline std::string Answer(const Ping& ping, const char* query) {
    std::string answer;
    EXPECT_EQ(ping.Config(query, &answer), 0) << query;
    return answer;
}

inline int32_t Number(const Ping& ping, const char* query) {
    return static_cast<int32_t>(std::strtol(Answer(ping, query).c_str(), nullptr, 10));
}

// The descriptor behind the open port, as SocketHandle gives it.
inline int SocketOf(const Ping& ping) {
    return Number(ping, "SocketHandle");
}

inline int LinuxOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

inline int SystemDefaultTtl() {
    std::ifstream file("/proc/sys/net/ipv4/ip_default_ttl");
    int value = -1;
    file >> value;
    return value;
}

inline std::string HostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The process's open descriptors. Its first ICMP socket also opens the one socket that
// keeps the kernel's arrival stamps switched on until the last clean-up, so that a count
// compares sockets only once an ICMP socket was opened before.
inline size_t OpenDescriptors() {
    [[maybe_unused]] static const bool opened = [] {
        const Ping first;
        return first.Set(CORVANE_PING_ACTIVE, 1) == 0 && first.Set(CORVANE_PING_ACTIVE, 0) == 0;
    }();
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

struct Response {
    int32_t id;
    std::string source;
    std::string status;
    intptr_t idle;    // as the handler read it
    intptr_t active;  // as the handler read it
};

struct Recorder {
    const Ping* ping = nullptr;
    std::vector<Response> responses;
    std::vector<int32_t> errors;
};

inline int32_t Record(void* context, int32_t event, int32_t count, intptr_t* params, int32_t*) {
    auto* recorder = static_cast<Recorder*>(context);
    if (event == CORVANE_PING_EVENT_RESPONSE && count >= 3) {
        Response response{static_cast<int32_t>(params[0]), test::SlotText(params[1]),
                          test::SlotText(params[2]), -1, -1};
        if (recorder->ping != nullptr) {
            response.idle = recorder->ping->Get(CORVANE_PING_IDLE);
            response.active = recorder->ping->Get(CORVANE_PING_ACTIVE);
        }
        recorder->responses.push_back(response);
    } else if (event == CORVANE_PING_EVENT_ERROR && count >= 1) {
        recorder->errors.push_back(static_cast<int32_t>(params[0]));
    }
    return 0;
}

}  // namespace sockruntime
