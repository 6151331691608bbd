// Echo exchanges on loopback, each next to its reference: synchronous PingHost calls per
// second (each opens, sends, waits and closes its socket) against echo_floor, the same
// exchange as plain system calls; asynchronous requests per second with their replies
// (Timeout 0, answers dispatched by DoEvents) against `ping -f -c N 127.0.0.1`. The kinds
// take turns over fifteen rounds, so that a noisy moment weighs on all of them. Noise only
// ever slows a round down, so the ratios compare each kind's best round; the median of
// the rounds' own ratios is printed too. Then the heap allocations made while
// replies are read and dispatched, counted by a malloc of this program's own.
//
//   echo_bench [N]     N synchronous exchanges and the C floor's (default 60000), three
//                      times as many asynchronous ones and ping -f packets; needs root.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/child_output.h"
#include "engine/core/corvane20.h"
#include "engine/core/module_state.h"
#include "platform/winsock_errors.h"

// Heap calls on the counting thread while counting is on. Sanitizers bring their own
// allocator, so the count is only taken in plain builds.
#if defined(__SANITIZE_ADDRESS__)
#define ECHO_BENCH_COUNTS_ALLOCATIONS 0
#else
#define ECHO_BENCH_COUNTS_ALLOCATIONS 1
#endif

#if ECHO_BENCH_COUNTS_ALLOCATIONS
namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_realloc(block, size);
}
void free(void* block) {
    __libc_free(block);
}
}
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWindow = 16;      // asynchronous requests in flight at most
constexpr int kMaxSeconds = 60;  // per measurement
constexpr int kRounds = 15;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the replies to requests still awaited; the handler itself allocates nothing.
struct Replies {
    std::unordered_set<int32_t>* awaited = nullptr;
    long matched = 0;
    long other = 0;
};

int32_t OnEvent(void* context, int32_t event, int32_t count, intptr_t* params, int32_t*) {
    auto* replies = static_cast<Replies*>(context);
    if (event != CORVANE_PING_EVENT_RESPONSE || count != 4) return 0;
    if (replies->awaited != nullptr && replies->awaited->erase(static_cast<int32_t>(params[0]))) {
        ++replies->matched;
    } else {
        ++replies->other;
    }
    return 0;
}

class Object {
  public:
    explicit Object(Replies* replies)
        : handle_(Corvane_Ping_Create(&OnEvent, replies, nullptr, 0)) {}
    ~Object() { Corvane_Ping_Destroy(handle_); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    int32_t Config(const char* setting) const {
        intptr_t slots[2] = {reinterpret_cast<intptr_t>(setting), 0};
        int32_t lengths[2] = {};
        return Corvane_Ping_Do(handle_, CORVANE_PING_CONFIG, 1, slots, lengths, 0);
    }
    int32_t SetTimeout(int32_t value) const {
        return Corvane_Ping_Set(handle_, CORVANE_PING_TIMEOUT, 0, value, 0);
    }
    int32_t PingHost(const char* host) const {
        intptr_t slots[2] = {reinterpret_cast<intptr_t>(host), 0};
        int32_t lengths[2] = {};
        return Corvane_Ping_Do(handle_, CORVANE_PING_PING_HOST, 1, slots, lengths, 0);
    }
    void DoEvents() const {
        intptr_t slots[1] = {};
        int32_t lengths[1] = {};
        Corvane_Ping_Do(handle_, CORVANE_PING_DO_EVENTS, 0, slots, lengths, 0);
    }
    int32_t RequestId() const {
        return static_cast<int32_t>(
            Corvane_Ping_Get(handle_, CORVANE_PING_REQUEST_ID, 0, nullptr, 0));
    }
    const char* LastError() const { return Corvane_Ping_GetLastError(handle_); }

  private:
    void* handle_;
};

// Synchronous calls per second; 0 when the exchange cannot run.
double SynchronousRate(int n) {
    Replies replies;
    Object ping(&replies);
    ping.SetTimeout(3);
    const auto start = Clock::now();
    int done = 0;
    for (; done < n && Seconds(start) < kMaxSeconds; ++done) {
        const int32_t rc = ping.PingHost("127.0.0.1");
        if (rc == plat::kWsaEacces) {
            std::printf("raw ICMP sockets need root or CAP_NET_RAW; nothing measured\n");
            return 0;
        }
        if (rc != 0) {
            std::printf("PingHost failed with %d: %s\n", rc, ping.LastError());
            return 0;
        }
    }
    return done / Seconds(start);
}

// Asynchronous requests per second with their replies, at most kWindow in flight.
double AsynchronousRate(int n) {
    std::unordered_set<int32_t> awaited;
    awaited.reserve(kWindow * 4);
    Replies replies;
    replies.awaited = &awaited;
    Object ping(&replies);
    ping.SetTimeout(0);
    const auto start = Clock::now();
    int sent = 0;
    // Each pass sends or pumps; the passes are bounded by count and by time.
    for (long pass = 0; replies.matched < n && pass < 100L * n; ++pass) {
        if (Seconds(start) > kMaxSeconds) break;
        if (sent < n && static_cast<int>(awaited.size()) < kWindow) {
            const int32_t rc = ping.PingHost("127.0.0.1");
            if (rc != 0) {
                std::printf("PingHost failed with %d: %s\n", rc, ping.LastError());
                return 0;
            }
            awaited.insert(ping.RequestId());
            ++sent;
        } else {
            ping.DoEvents();
        }
    }
    if (replies.matched < n) {
        std::printf("asynchronous requests: only %ld of %d answered (%ld other replies)\n",
                    replies.matched, n, replies.other);
        return 0;
    }
    return replies.matched / Seconds(start);
}

// What a child printed, empty when it failed. Each child times its own exchanges, so its
// start-up does not count against it.
std::string Printed(const char* const* args) {
    std::string output;
    const int status = bench::ChildOutput(args, STDOUT_FILENO, &output);
    if (status != 0) {
        std::printf("%s did not run (status %d); it needs root\n", args[0], status);
        return {};
    }
    return output;
}

// The number after the last occurrence of label in text; 0 when there is none.
double NumberAfter(const std::string& text, const char* label) {
    const size_t at = text.rfind(label);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + std::strlen(label));
}

// ping -f -c n 127.0.0.1 (iputils-ping): packets per second over the time it reports from
// its first packet to its last.
double FloodPingRate(int n) {
    const std::string count = std::to_string(n);
    const char* args[] = {"ping", "-f", "-q",        "-c",   count.c_str(),
                          "-w",   "60", "127.0.0.1", nullptr};
    const double millis = NumberAfter(Printed(args), " time ");
    return millis > 0 ? n / (millis / 1000) : 0;
}

// echo_floor n: the synchronous exchange as plain system calls.
double FloorRate(int n) {
    const std::string count = std::to_string(n);
    const char* args[] = {ECHO_FLOOR_PATH, count.c_str(), nullptr};
    return NumberAfter(Printed(args), " ms  ");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Heap allocations during the DoEvents passes that read and dispatch replies.
void CountAllocations(int n) {
#if ECHO_BENCH_COUNTS_ALLOCATIONS
    std::unordered_set<int32_t> awaited;
    awaited.reserve(4);
    Replies replies;
    replies.awaited = &awaited;
    Object ping(&replies);
    ping.SetTimeout(0);
    long dispatching = 0;  // allocations in passes that dispatched a reply
    long idle = 0;         // in passes that did not
    long passes = 0;
    long sending = 0;  // a 64-byte request builds its payload on the stack
    for (int i = 0; i < n; ++i) {
        t_allocations = 0;
        t_counting = true;
        const int32_t rc = ping.PingHost("127.0.0.1");
        t_counting = false;
        sending += t_allocations;
        if (rc != 0) return;
        awaited.insert(ping.RequestId());
        const long before = replies.matched;
        const auto start = Clock::now();
        for (int pass = 0; pass < 1000 && replies.matched == before; ++pass) {
            if (Seconds(start) > 2) break;
            t_allocations = 0;
            t_counting = true;
            ping.DoEvents();
            t_counting = false;
            (replies.matched != before ? dispatching : idle) += t_allocations;
            ++passes;
        }
    }
    // The counter's control: an allocation of this program's own is counted.
    static void* volatile control;
    t_allocations = 0;
    t_counting = true;
    control = std::malloc(16);
    t_counting = false;
    std::free(control);
    std::printf(
        "heap allocations while reading and dispatching %ld replies: %ld"
        "  (%ld in %ld passes in all; %ld in the %d PingHost calls; control %ld of 1)\n",
        replies.matched, dispatching, dispatching + idle, passes, sending, n, t_allocations);
#else
    (void)n;
    std::printf("heap allocations: not counted in a sanitizer build\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 60000;
    if (n < 100 * kRounds || n > 1000000) {
        std::fprintf(stderr, "usage: %s [exchanges, 1500 to 1000000]\n", argv[0]);
        return 2;
    }
    corvane::ModuleAttach(nullptr);
    const int perRound = n / kRounds;
    // The packets of ping -f and of the asynchronous requests take a quarter of the time
    // of a synchronous exchange, and ping reports whole milliseconds: they get three times
    // as many, so that a round lasts long enough to measure.
    const int packetsPerRound = 3 * perRound;
    std::vector<double> floor, sync, async, flood;
    for (int round = 0; round < kRounds; ++round) {
        floor.push_back(FloorRate(perRound));
        sync.push_back(SynchronousRate(perRound));
        async.push_back(AsynchronousRate(packetsPerRound));
        flood.push_back(FloodPingRate(packetsPerRound));
        if (floor.back() == 0 || sync.back() == 0 || async.back() == 0 || flood.back() == 0) {
            return 1;
        }
    }
    // A ratio taken within its round compares both sides at the same moment of the machine.
    std::vector<double> syncRatio, asyncRatio;
    for (int round = 0; round < kRounds; ++round) {
        syncRatio.push_back(floor[round] / sync[round]);
        asyncRatio.push_back(flood[round] / async[round]);
        std::printf(
            "round %d: floor %5.1f us, PingHost %5.1f us (%.2f); ping -f %5.1f us, "
            "asynchronous %5.1f us (%.2f)\n",
            round + 1, 1e6 / floor[round], 1e6 / sync[round], syncRatio.back(), 1e6 / flood[round],
            1e6 / async[round], asyncRatio.back());
    }
    const double floorRate = Median(floor);
    const double syncRate = Median(sync);
    const double asyncRate = Median(async);
    const double floodRate = Median(flood);
    std::printf("%d rounds of %d synchronous and %d asynchronous exchanges each; medians:\n",
                kRounds, perRound, packetsPerRound);
    std::printf("C floor (echo_floor):   %10.0f exchanges/s  %6.1f us each\n", floorRate,
                1e6 / floorRate);
    std::printf("synchronous PingHost:   %10.0f calls/s      %6.1f us each\n", syncRate,
                1e6 / syncRate);
    std::printf("ping -f -c %-6d        %10.0f packets/s    %6.1f us each\n", packetsPerRound,
                floodRate, 1e6 / floodRate);
    std::printf("asynchronous requests:  %10.0f requests/s   %6.1f us each\n", asyncRate,
                1e6 / asyncRate);
    const double bestFloor = *std::max_element(floor.begin(), floor.end());
    const double bestSync = *std::max_element(sync.begin(), sync.end());
    const double bestAsync = *std::max_element(async.begin(), async.end());
    const double bestFlood = *std::max_element(flood.begin(), flood.end());
    std::printf(
        "best rounds: floor %.1f us, PingHost %.1f us, ping -f %.1f us, asynchronous %.1f us\n",
        1e6 / bestFloor, 1e6 / bestSync, 1e6 / bestFlood, 1e6 / bestAsync);
    std::printf(
        "time per exchange: synchronous / C floor %.2f, asynchronous / ping -f %.2f"
        " (best rounds)\n",
        bestFloor / bestSync, bestFlood / bestAsync);
    std::printf(
        "median of the rounds' ratios: synchronous / C floor %.2f, asynchronous / "
        "ping -f %.2f\n",
        Median(syncRatio), Median(asyncRatio));
    CountAllocations(n < 1000 ? n : 1000);
    corvane::ModuleDetach();
    return 0;
}
