// Whole sweeps as a user runs them: `pingtool -c1 -a` against `fping -a -q -i 0 -r 0` on
// the same addresses of the benchmark range 198.18.0.0/15 (answered by the host of
// bench/fanout_hosts.sh), in alternating rounds: the wall time of the whole process, its
// peak resident memory and the hosts it printed. 16,382 hosts (a /18) and 131,070 (the
// /15; fping takes at most 65,535 a run, so it gets two, their times added); the /15
// once more as an ordinary user (uid 65534, ping_group_range opened in this namespace,
// the system's buffer limits); and 1,000 hosts looped once a second for a while (-l -i 1)
// next to fping -l -p 1000: the CPU of each, per cent of a core.
// Runs inside the pinger namespace; nothing leaves it.
//
//   sweep_bench PINGTOOL [ROUNDS] [LOOP_SECONDS]   (defaults 5 and 60); needs root
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uid_t kNobody = 65534;

struct Result {
    bool ran = false;
    double millis = 0;
    double rssMiB = 0;
    double cpuSeconds = 0;
    long lines = 0;  // of standard output
};

// Runs args with standard output counted by lines, as user `as` when not 0; stops it
// with SIGINT after stopAfter seconds when that is positive.
Result Run(const std::vector<std::string>& args, uid_t as = 0, double stopAfter = 0,
           const std::string& libraryPath = "") {
    std::fflush(stdout);
    int pipeFds[2];
    Result result;
    if (pipe(pipeFds) != 0) return result;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        if (!libraryPath.empty()) setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
        if (as != 0 && (setgroups(0, nullptr) != 0 || setresgid(as, as, as) != 0 ||
                        setresuid(as, as, as) != 0)) {
            _exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) return result;
    if (stopAfter > 0) {
        // The output is read as it comes, so the child never waits on a full pipe.
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    }
    char chunk[65536];
    const auto stopAt = start + std::chrono::duration<double>(stopAfter);
    bool stopped = false;
    for (;;) {
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got > 0) {
            result.lines += std::count(chunk, chunk + got, '\n');
            continue;
        }
        if (got == 0) break;
        if (stopAfter > 0 && !stopped && Clock::now() >= stopAt) {
            kill(pid, SIGINT);
            stopped = true;
        }
        usleep(10000);
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.ran = WIFEXITED(status) && WEXITSTATUS(status) < 126;
    result.rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// fping's runs of one sweep, one after the other: times added, the largest memory.
Result RunAll(const std::vector<std::vector<std::string>>& runs) {
    Result all;
    all.ran = true;
    for (const auto& args : runs) {
        const Result one = Run(args);
        all.ran = all.ran && one.ran;
        all.millis += one.millis;
        all.rssMiB = std::max(all.rssMiB, one.rssMiB);
        all.lines += one.lines;
    }
    return all;
}

struct Summary {
    double millis;
    double rssMiB;
    long lines;  // the fewest of the rounds
};

Summary Summarize(const std::vector<Result>& rounds) {
    std::vector<double> millis;
    Summary s{0, 0, rounds.empty() ? 0 : rounds.front().lines};
    for (const Result& r : rounds) {
        millis.push_back(r.millis);
        s.rssMiB = std::max(s.rssMiB, r.rssMiB);
        s.lines = std::min(s.lines, r.lines);
    }
    std::sort(millis.begin(), millis.end());
    s.millis = millis.empty() ? 0 : millis[millis.size() / 2];
    return s;
}

std::vector<std::string> Fping(const char* first, const char* last) {
    return {"fping", "-a", "-q", "-i", "0", "-r", "0", "-g", first, last};
}

// A copy of the tool and its platform library that uid 65534 can read.
std::string CopyForNobody(const std::string& tool, std::string* library) {
    char dir[] = "/tmp/sweep_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) return "";
    chmod(dir, 0755);
    const std::string platform =
        tool.substr(0, tool.rfind("/app/")) + "/platform/libcorvaneplat.so";
    for (const std::string& file : {tool, platform}) {
        const std::string to = std::string(dir) + file.substr(file.rfind('/'));
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod(to.c_str(), 0755);
    }
    *library = dir;
    return std::string(dir) + "/pingtool";
}

bool SetPingGroupRange(const char* range) {
    std::ofstream file("/proc/sys/net/ipv4/ping_group_range");
    file << range;
    return static_cast<bool>(file.flush());
}

void Sweep(const std::string& tool, int rounds, int hosts, const char* prefix,
           const std::vector<std::vector<std::string>>& fpingRuns) {
    std::vector<Result> mine, theirs;
    for (int r = 0; r < rounds; ++r) {
        mine.push_back(Run({tool, "-c1", "-a", "-g", prefix}));
        theirs.push_back(RunAll(fpingRuns));
    }
    const Summary a = Summarize(mine);
    const Summary b = Summarize(theirs);
    std::printf(
        "sweep %d hosts: pingtool answered %ld median %.1f ms peak %.1f MiB | fping "
        "answered %ld median %.1f ms peak %.1f MiB | time ratio %.2f\n",
        hosts, a.lines, a.millis, a.rssMiB, b.lines, b.millis, b.rssMiB,
        b.millis > 0 ? a.millis / b.millis : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || geteuid() != 0) {
        std::fprintf(stderr,
                     "usage (as root, inside the pinger): %s PINGTOOL [ROUNDS] [LOOP_SECONDS]\n",
                     argv[0]);
        return 2;
    }
    const std::string tool = argv[1];
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 50) : 5;
    const double loopSeconds = argc > 3 ? std::clamp(std::atof(argv[3]), 1.0, 600.0) : 60.0;
    if (!Run({"fping", "-v"}).ran) {
        std::printf("fping did not run; install fping\n");
        return 1;
    }
    // The first request also teaches the pinger its neighbour's link address.
    if (Run({tool, "-c1", "-a", "198.18.0.1"}).lines != 1) {
        std::printf("the test host does not answer; run inside its pinger\n");
        return 1;
    }

    Sweep(tool, rounds, 16382, "198.18.0.0/18", {Fping("198.18.0.1", "198.18.63.254")});
    Sweep(tool, rounds, 131070, "198.18.0.0/15",
          {Fping("198.18.0.1", "198.18.255.255"), Fping("198.19.0.0", "198.19.255.254")});

    std::string library;
    const std::string copy = CopyForNobody(tool, &library);
    if (!copy.empty() && SetPingGroupRange("65534 65534")) {
        std::vector<Result> nobody;
        for (int r = 0; r < rounds; ++r)
            nobody.push_back(Run({copy, "-c1", "-a", "-g", "198.18.0.0/15"}, kNobody, 0, library));
        const Summary s = Summarize(nobody);
        std::printf(
            "sweep 131070 hosts as uid %u: pingtool answered %ld median %.1f ms peak "
            "%.1f MiB\n",
            kNobody, s.lines, s.millis, s.rssMiB);
        SetPingGroupRange("1 0");
    }
    if (!library.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(library, ignored);
    }

    // 1,000 hosts every second: the CPU of the whole program over the loop.
    const Result loop =
        Run({tool, "-l", "-q", "-i", "1", "-g", "198.18.0.1", "198.18.3.232"}, 0, loopSeconds);
    const Result fpingLoop = Run(
        {"fping", "-l", "-q", "-p", "1000", "-g", "198.18.0.1", "198.18.3.232"}, 0, loopSeconds);
    std::printf(
        "loop 1000 hosts -i 1 for %.0f s: pingtool cpu %.2f%% of a core | fping -l -p "
        "1000 cpu %.2f%% of a core\n",
        loopSeconds, 100.0 * loop.cpuSeconds / (loop.millis / 1000.0),
        100.0 * fpingLoop.cpuSeconds / (fpingLoop.millis / 1000.0));
    return 0;
}
