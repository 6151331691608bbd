// Asynchronous fan-out: one echo request each to N addresses of the benchmark range
// (Timeout 0, the answers dispatched by DoEvents), for N = 200, 1,000, 10,000 and 100,000,
// in two patterns: every request sent first, then DoEvents until the answers are in
// ("send all"), and DoEvents after every 100 requests ("interleaved"). Next to each, in the
// same run, `fping -c1 -q -i 0` on the same addresses (in runs of 50,000, as fping takes
// at most 65,535 hosts at a time). Prints the answered count, the time
// from the first send to the last answer (median of the rounds) and the datagrams the
// kernel dropped on the engine's socket (the drops column of /proc/net/raw or icmp).
// Runs inside the pinger namespace that bench/fanout_hosts.sh builds; nothing leaves it.
//
//   fanout_bench [ROUNDS] [LARGEST]   (defaults 3 and 100000); raw sockets and fping need
//   root, without it the engine's ICMP datagram sockets are measured alone.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_output.h"
#include "engine/core/corvane20.h"
#include "engine/core/module_state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFirstAddress = 0xC6120001;  // 198.18.0.1
constexpr double kMaxMillis = 5000;             // per round
constexpr double kQuietMillis = 300;            // no answer for this long: the rest is lost
constexpr int kInterleave = 100;                // requests between two DoEvents

double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Address(int i) {
    in_addr a{htonl(kFirstAddress + static_cast<uint32_t>(i))};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

struct Round {
    int answered = 0;
    double millis = 0;  // first send to last answer
    long drops = 0;
};

struct Replies {
    std::vector<bool> seen;
    int answered = 0;
    Clock::time_point last;
};

// The address of a dotted source text as the engine writes it; false for anything else.
// Read by hand: the handler's own cost counts against the engine's time.
bool ParseSource(const char* text, uint32_t* address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') return false;
        uint32_t byte = 0;
        int digits = 0;
        for (; *text >= '0' && *text <= '9' && digits < 3; ++text, ++digits)
            byte = byte * 10 + static_cast<uint32_t>(*text - '0');
        if (digits == 0 || byte > 255) return false;
        value = value << 8 | byte;
    }
    *address = value;
    return *text == '\0';
}

int32_t OnEvent(void* context, int32_t event, int32_t count, intptr_t* params, int32_t*) {
    auto* replies = static_cast<Replies*>(context);
    if (event != CORVANE_PING_EVENT_RESPONSE || count != 4) return 0;
    const char* source = reinterpret_cast<const char*>(params[1]);
    const char* status = reinterpret_cast<const char*>(params[2]);
    uint32_t address = 0;
    if (source == nullptr || status == nullptr || status[0] != 'O' || status[1] != 'K' ||
        status[2] != '\0' || !ParseSource(source, &address)) {
        return 0;
    }
    const uint32_t index = address - kFirstAddress;
    if (index < replies->seen.size() && !replies->seen[index]) {
        replies->seen[index] = true;
        replies->answered += 1;
    }
    return 0;
}

int32_t Do(void* ping, int32_t method, const char* text) {
    intptr_t slots[2] = {reinterpret_cast<intptr_t>(text), 0};
    int32_t lengths[2] = {};
    return Corvane_Ping_Do(ping, method, text != nullptr ? 1 : 0, slots, lengths, 0);
}

// One DoEvents; the time of the last answer is taken when the pass that brought it ends.
void Pump(void* ping, Replies* replies) {
    const int before = replies->answered;
    Do(ping, CORVANE_PING_DO_EVENTS, nullptr);
    if (replies->answered != before) replies->last = Clock::now();
}

// The drops column of the kernel's raw and ICMP datagram socket tables, summed: the
// pinger namespace has no other such socket.
long SocketDrops() {
    long drops = 0;
    for (const char* path : {"/proc/net/raw", "/proc/net/icmp"}) {
        std::ifstream table(path);
        std::string line;
        std::getline(table, line);  // the header
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string field, last;
            while (fields >> field)
                last = field;
            drops += std::atol(last.c_str());
        }
    }
    return drops;
}

bool EngineRound(int count, bool interleaved, const std::vector<std::string>& addresses,
                 Round* round) {
    Replies replies;
    replies.seen.assign(static_cast<size_t>(count), false);
    void* ping = Corvane_Ping_Create(&OnEvent, &replies, nullptr, 0);
    Corvane_Ping_Set(ping, CORVANE_PING_TIMEOUT, 0, 0, 0);
    const auto start = Clock::now();
    replies.last = start;
    for (int i = 0; i < count; ++i) {
        const int32_t rc = Do(ping, CORVANE_PING_PING_HOST, addresses[i].c_str());
        if (rc != 0) {
            std::printf("PingHost %s failed with %d: %s\n", addresses[i].c_str(), rc,
                        Corvane_Ping_GetLastError(ping));
            Corvane_Ping_Destroy(ping);
            return false;
        }
        if (interleaved && i % kInterleave == kInterleave - 1) Pump(ping, &replies);
    }
    const auto sent = Clock::now();
    for (long pass = 0; pass < 10000000 && replies.answered < count; ++pass) {
        const auto now = Clock::now();
        if (Millis(now - start) > kMaxMillis) break;
        if (Millis(now - std::max(replies.last, sent)) > kQuietMillis) break;
        Pump(ping, &replies);
    }
    round->answered = replies.answered;
    round->millis = Millis(replies.last - start);
    round->drops = SocketDrops();
    Corvane_Ping_Destroy(ping);
    return true;
}

// fping -c1 -q -i 0 -f FILE: the addresses it got a reply from, counted in its summary.
bool FpingRun(const std::string& file, Round* round) {
    const char* args[] = {"fping", "-c1", "-q", "-i", "0", "-f", file.c_str(), nullptr};
    std::string output;
    const auto start = Clock::now();
    const int status = bench::ChildOutput(args, STDERR_FILENO, &output);  // -q: the summary
    if (status < 0 || status == 127) {
        std::printf("fping did not run (status %d); install fping\n", status);
        return false;
    }
    round->millis += Millis(Clock::now() - start);
    for (size_t at = output.find(" = 1/1/"); at != std::string::npos;
         at = output.find(" = 1/1/", at + 1)) {
        round->answered += 1;
    }
    return true;
}

// fping takes at most 65,535 hosts a run: larger lists go in runs of kFpingRun, one after
// the other, their times added.
constexpr int kFpingRun = 50000;

bool FpingRound(const std::vector<std::string>& files, Round* round) {
    *round = Round{};
    for (const std::string& file : files) {
        if (!FpingRun(file, round)) return false;
    }
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* what, int count, const std::vector<Round>& rounds, bool drops) {
    std::vector<double> millis;
    int answered = count;
    long dropped = 0;
    for (const Round& r : rounds) {
        millis.push_back(r.millis);
        answered = std::min(answered, r.answered);
        dropped = std::max(dropped, r.drops);
    }
    std::sort(millis.begin(), millis.end());
    std::printf("%-22s %7d hosts: answered %7d  median %9.1f ms  (min %.1f, max %.1f)", what, count,
                answered, Median(millis), millis.front(), millis.back());
    if (drops) std::printf("  drops %ld", dropped);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 100000;
    if (rounds <= 0 || rounds > 100 || largest < 200 || largest > 131000) {
        std::fprintf(stderr, "usage: %s [rounds, 1 to 100] [largest count, 200 to 131000]\n",
                     argv[0]);
        return 2;
    }
    // Without root the engine falls back to ICMP datagram sockets (where the namespace's
    // ping_group_range allows them) and fping is left out.
    const bool root = geteuid() == 0;
    if (!root) std::printf("not root: ICMP datagram sockets, no fping\n");
    std::vector<std::string> addresses;
    for (int i = 0; i < largest; ++i)
        addresses.push_back(Address(i));
    const std::string stem = "/tmp/fanout_bench_" + std::to_string(getpid());

    corvane::ModuleAttach(nullptr);
    // One blocking ping first, so that the host's link address is known.
    {
        Replies replies;
        void* ping = Corvane_Ping_Create(&OnEvent, &replies, nullptr, 0);
        Corvane_Ping_Set(ping, CORVANE_PING_TIMEOUT, 0, 3, 0);
        const int32_t rc = Do(ping, CORVANE_PING_PING_HOST, addresses[0].c_str());
        Corvane_Ping_Destroy(ping);
        if (rc != 0) {
            std::printf("the test host does not answer (%d); run inside its pinger\n", rc);
            return 1;
        }
    }
    bool ok = true;
    for (int count : {200, 1000, 10000, 100000}) {
        if (count > largest) break;
        std::vector<std::string> files;
        for (int first = 0; first < count; first += kFpingRun) {
            files.push_back(stem + "_" + std::to_string(files.size()) + ".txt");
            std::ofstream list(files.back());
            for (int i = first; i < count && i < first + kFpingRun; ++i)
                list << addresses[i] << '\n';
        }
        std::vector<Round> all, interleaved, fping;
        for (int r = 0; r < rounds && ok; ++r) {
            Round round;
            ok = EngineRound(count, false, addresses, &round);
            all.push_back(round);
            ok = ok && EngineRound(count, true, addresses, &round);
            interleaved.push_back(round);
            if (root) {
                ok = ok && FpingRound(files, &round);
                fping.push_back(round);
            }
        }
        for (const std::string& f : files)
            std::remove(f.c_str());
        if (!ok) break;
        Print("engine, send all", count, all, true);
        Print("engine, interleaved", count, interleaved, true);
        if (root) {
            Print(files.size() > 1 ? "fping (runs of 50000)" : "fping -c1 -q -i 0", count, fping,
                  false);
        }
    }
    corvane::ModuleDetach();
    return ok ? 0 : 1;
}
