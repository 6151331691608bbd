// The monitor window's costs, on Qt's offscreen platform: the time to paint one frame of
// the chart with 100 hosts and 600 s of history at one sample a second, next to the time
// to paint the table alone; the memory that an hour of history for 1,000 hosts takes (the
// rings' bound); with 1,000 live hosts at one request a second each, how long an input
// event waits before the window handles it; and the CPU of the whole program over a while
// monitoring 100 hosts at -i 1. The live parts run inside the pinger namespace of
// bench/fanout_hosts.sh, whose host answers 198.18.0.0/15.
//
//   monitor_bench PINGTOOL [SECONDS]   (default 60: the CPU run; the input run takes 20 s)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/monitor/chart_frame.h"
#include "app/monitor/monitor_session.h"
#include "app/window/qt_monitor.h"
#include "component/crvping/entry_points.h"

namespace {

using namespace std::chrono_literals;
using app::ChartHost;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// How the round trips of the synthetic history move: as links do, each host about its own
// time with a few per cent of jitter and a rare spike; or, the worst case for drawing, each
// sample anywhere between 80 µs and 4 ms.
enum class Shape { kLinks, kScattered };

// hosts that answered for seconds at one sample a second, a request in 50 lost.
void Fill(app::MonitorModel& model, app::RunClock::time_point& now, size_t hosts, int seconds,
          Shape shape) {
    for (size_t h = 0; h < hosts; ++h)
        model.Add({"198.18.0." + std::to_string(h + 1), "198.18.0." + std::to_string(h + 1),
                   app::Family::kIpv4});
    std::mt19937 random(42);
    std::uniform_int_distribution<int> scattered(80, 4000);
    std::normal_distribution<double> jitter(1.0, 0.03);
    app::HostStats unused;
    for (int t = 0; t < seconds; ++t) {
        now += 1s;
        for (size_t h = 0; h < hosts; ++h) {
            app::Outcome outcome;
            outcome.host = static_cast<uint32_t>(h);
            outcome.sequence = t;
            const bool lost = random() % 50 == 0;
            outcome.kind = lost ? app::OutcomeKind::kTimeout : app::OutcomeKind::kReply;
            const double base = 200.0 + 35.0 * static_cast<double>(h);
            const double spike = random() % 200 == 0 ? 3.0 : 1.0;
            outcome.rttUs = lost ? -1
                            : shape == Shape::kScattered
                                ? scattered(random)
                                : static_cast<int64_t>(base * spike * jitter(random));
            model.OnOutcome(outcome, unused);
        }
    }
}

void PaintTimes(Shape shape, const char* name) {
    app::RunClock::time_point now = app::RunClock::now();
    app::MonitorModel model(1000ms, [&now] { return now; });
    Fill(model, now, 100, 600, shape);
    app::MonitorChart chart(model, nullptr);
    chart.resize(1100, 420);
    chart.SetSpanSeconds(600);
    app::MonitorTable table(model, nullptr);
    QTableView view;
    view.setModel(&table);
    view.resize(1100, 300);
    std::vector<ChartHost> shown;
    for (size_t h = 0; h < model.Count(); ++h)
        shown.push_back({h, &model.Host(h).ring});
    std::vector<double> chartMs, tableMs, frameMs;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer timer;
        timer.start();
        const app::ChartFrame frame = app::BuildChart(shown, model.NowMs(), 600000, 1024, 382);
        frameMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const QPixmap chartImage = chart.grab();
        chartMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        table.Refresh();
        const QPixmap tableImage = view.grab();
        tableMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf(
        "paint chart 100 hosts x 600 s, %s: median %.2f ms (p90 %.2f), of which the frame "
        "model %.2f ms | table alone: median %.2f ms\n",
        name, Median(chartMs), Percentile(chartMs, 0.9), Median(frameMs), Median(tableMs));
}

void Memory() {
    const long before = ResidentKiB();
    app::RunClock::time_point now = app::RunClock::now();
    {
        app::MonitorModel model(1000ms, [&now] { return now; });
        Fill(model, now, 1000, 3600, Shape::kLinks);
        const long after = ResidentKiB();
        size_t samples = 0;
        for (size_t h = 0; h < model.Count(); ++h)
            samples += model.Host(h).ring.Capacity();
        std::printf(
            "memory 1000 hosts x 1 h at -i 1: resident +%.1f MiB; rings hold %zu samples "
            "of %zu bytes = %.1f MiB\n",
            (after - before) / 1024.0, samples, sizeof(app::Sample),
            samples * sizeof(app::Sample) / 1048576.0);
    }
}

// How long posted input waits while 1,000 hosts are monitored live.
class InputProbe : public QObject {
  public:
    std::vector<double> waitedMs;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && sent_.isValid()) {
            waitedMs.push_back(sent_.nsecsElapsed() / 1e6);
            sent_.invalidate();
        }
        return QObject::eventFilter(watched, event);
    }
    void Post(QWidget* target) {
        sent_.start();
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_A,
                                                          Qt::NoModifier, QStringLiteral("a")));
    }

  private:
    QElapsedTimer sent_;
};

void InputLatency() {
    app::MonitorSession session(app::PortSettings{}, 1000ms, 1000ms);
    app::TargetSources sources;
    sources.range = true;
    sources.hosts = {"198.18.0.1", "198.18.3.232"};
    session.AddHosts(sources);
    app::MonitorWindow window(session);
    window.show();
    InputProbe probe;
    window.HostField().installEventFilter(&probe);
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] { probe.Post(&window.HostField()); });
    poke.start(97);
    QTimer::singleShot(20000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    size_t answered = 0;
    for (size_t h = 0; h < session.Model().Count(); ++h)
        answered += session.Model().Host(h).stats.received > 0 ? 1 : 0;
    std::printf(
        "input 1000 hosts at -i 1 for 20 s: %zu key presses waited median %.2f ms, p99 "
        "%.2f ms, max %.2f ms; %zu of %zu hosts answered\n",
        probe.waitedMs.size(), Median(probe.waitedMs), Percentile(probe.waitedMs, 0.99),
        probe.waitedMs.empty() ? 0
                               : *std::max_element(probe.waitedMs.begin(), probe.waitedMs.end()),
        answered, session.Model().Count());
}

// The whole program monitoring 100 hosts: its CPU over the run.
void ProgramCpu(const char* tool, int seconds) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DISPLAY", ":0", 0);  // the offscreen platform needs none; the tool asks
        if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
        execl(tool, tool, "--monitor", "-i", "1", "-g", "198.18.0.1", "198.18.0.100",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    sleep(static_cast<unsigned>(seconds));
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf(
        "program 100 hosts at -i 1 for %d s: cpu %.2f%% of a core (%.2f s), peak %.1f MiB\n",
        seconds, 100.0 * cpu / wall, cpu, usage.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PINGTOOL [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 600) : 60;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char runtime[] = "/tmp/monitor_bench.XXXXXX";  // Qt wants a folder of its own for sockets
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr && mkdtemp(runtime) != nullptr) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
    }
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    PaintTimes(Shape::kLinks, "link-like times");
    PaintTimes(Shape::kScattered, "scattered times");
    Memory();
    {
        crv::EngineSession engine;
        if (geteuid() == 0) {
            InputLatency();
        } else {
            std::printf("input: not root, raw ICMP sockets need it\n");
        }
    }
    ProgramCpu(argv[1], seconds);
    return 0;
}
