/*
 * Maps a command line onto gathering sources, port settings and run settings. RunManyHosts opens
 * the engine session and one port per family, then resolves and gathers the targets and reports
 * their problems. It then chooses JSON or text output, drives the run, and writes the summaries
 * and the exit status. MonitorSessionOf builds the monitor's session from the same mappings.
 */
#include "app/console/many_hosts.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <optional>

#include "app/console/interrupt_watch.h"
#include "app/console/output_stream.h"
#include "app/console/print.h"
#include "app/console/run_output.h"
#include "app/multi/engine_port.h"
#include "app/pump/message_pump.h"
#include "component/crvcore/crvcore.h"
#include "component/crvping/entry_points.h"

namespace app {

std::unique_ptr<MonitorSession> MonitorSessionOf(const CommandLine& line) {
    std::unique_ptr<MonitorSession> session;
    try {
        // Without -i or -W, the monitor paces and waits 1000 ms.
        session = std::make_unique<MonitorSession>(
            PortSettingsOf(line), std::chrono::milliseconds(line.intervalMs.value_or(1000)),
            std::chrono::milliseconds(line.timeoutMs.value_or(1000)));
    } catch (const crvcore::ECorvane& e) {
        Print(StdStream::kError, "pingtool: %s\n", e.what());
        return nullptr;
    }
    // Refused hosts are only reported, and the session is returned with whatever was added.
    for (const std::string& problem : session->AddHosts(SourcesOf(line)))
        Print(StdStream::kError, "pingtool: %s\n", problem.c_str());
    return session;
}

namespace {

constexpr int kPumpLimit = 1000;
// The wait is capped at 1 s, so Drive steps the run at least once a second whatever NextWake says.
constexpr int64_t kLongestWaitMs = 1000;
// Read errors beyond this many are still counted but are no longer printed.
constexpr int kReadErrorsShown = 10;

}  // namespace

TargetSources SourcesOf(const CommandLine& line) {
    TargetSources sources;
    sources.hosts = line.hosts;
    sources.files = line.files;
    sources.range = line.range;
    // With kAny the sources keep their own default family.
    if (line.family == AddressFamily::kIpv4) sources.family = Family::kIpv4;
    if (line.family == AddressFamily::kIpv6) sources.family = Family::kIpv6;
    return sources;
}

PortSettings PortSettingsOf(const CommandLine& line) {
    PortSettings settings;
    settings.packetSize = line.packetSize;
    settings.timeToLive = line.timeToLive;
    settings.dontFragment = line.dontFragment;
    return settings;
}

namespace {

RunSettings SettingsOf(const CommandLine& line, size_t hosts) {
    const bool several = hosts > 1;
    RunSettings settings;
    // -l passes a count of 0. Otherwise one target defaults to 11 requests and 3000 ms, and
    // several to 1 request and 1000 ms, counted over the gathered targets, so a file or range of
    // many counts as several.
    settings.count = line.loop ? 0 : line.count.value_or(several ? 1 : 11);
    settings.period = std::chrono::milliseconds(line.intervalMs.value_or(100));
    settings.timeout = std::chrono::milliseconds(line.timeoutMs.value_or(several ? 1000 : 3000));
    if (line.rate) {
        // The gap is one request's share of a second, for example --rate 200 gives 5 ms.
        settings.gap = std::chrono::duration_cast<RunClock::duration>(
            std::chrono::duration<double>(1.0 / *line.rate));
    }
    return settings;
}

void ReportProblems(const Problems& problems) {
    for (const std::string& message : problems.Shown())
        Print(StdStream::kError, "pingtool: %s\n", message.c_str());
    if (problems.NotShown() > 0) {
        Print(StdStream::kError, "pingtool: and %" PRIu64 " more like these\n",
              problems.NotShown());
    }
}

// Ctrl+C is read from the platform's flag; the hook only lets the wait end.
void NoHook(void*) {}

// Pumps answers and steps the run until it is done, interrupted or its reader left.
void Drive(MultiRun& run, OutputStream& out) {
    const InterruptWatch watch(&NoHook, nullptr);
    while (!InterruptWatch::Interrupted() && !out.Broken()) {
        const int dispatched = DispatchQueued(kPumpLimit);
        const RunClock::time_point now = RunClock::now();
        run.Step(now);
        if (run.Finished()) break;
        // Messages came, so the queue is drained again before any sleep.
        if (dispatched > 0) continue;
        const RunClock::time_point wake = run.NextWake();
        if (wake <= now) continue;
        // Pending lines go out before an idle wait, so output does not stall while nothing
        // arrives.
        out.Flush();
        // Rounding up means a wake 0.4 ms ahead waits 1 ms instead of 0, which would spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        WaitForQueue(static_cast<uint32_t>(std::min<int64_t>(left, kLongestWaitMs)));
    }
}

// A loss is never silent: what the system dropped is said, and counted as lost above.
void ReportDrops(const MultiRun& run) {
    const int64_t dropped = run.Dropped();
    if (dropped > 0) {
        Print(StdStream::kError,
              "pingtool: the system dropped %" PRId64
              " answers for want of room in the socket's buffer; their requests count as "
              "lost\n",
              dropped);
    }
}

int ExitStatus(const std::vector<HostStats>& stats, bool problems) {
    // A refused host, file or range gives 2 even when every pinged host answered.
    if (problems) return 2;
    const bool all =
        std::all_of(stats.begin(), stats.end(), [](const HostStats& s) { return s.received > 0; });
    return all ? 0 : 1;
}

}  // namespace

int RunManyHosts(const CommandLine& line) {
    // Before the ports: a closing port may still report what it reads.
    int readErrors = 0;
    std::optional<crv::EngineSession> session(std::in_place);
    const PortSettings portSettings = PortSettingsOf(line);
    std::unique_ptr<EnginePort> ipv4;
    std::unique_ptr<EnginePort> ipv6;
    try {
        ipv4 = std::make_unique<EnginePort>(Family::kIpv4, portSettings);
        // Both families get a port whatever the targets are, and a failure of either ends the run
        // with 2.
        ipv6 = std::make_unique<EnginePort>(Family::kIpv6, portSettings);
    } catch (const crvcore::ECorvane& e) {
        Print(StdStream::kError, "pingtool: %s\n", crvcore::ToUtf8(e.Message()).c_str());
        return 2;
    }

    EngineResolver resolver(ipv4.get(), ipv6.get());
    const TargetList list = GatherTargets(SourcesOf(line), resolver);
    ReportProblems(list.problems);
    if (list.refused) return 2;
    if (list.targets.empty()) {
        // The "no host" message appears only when no problem has already explained the empty list.
        if (!list.problems.Any()) Print(StdStream::kError, "pingtool: no host given\n");
        return 2;
    }

    for (EnginePort* port : {ipv4.get(), ipv6.get()}) {
        port->onReadError = [&readErrors](int32_t code, const std::u16string& text) {
            if (++readErrors <= kReadErrorsShown) {
                Print(StdStream::kError, "pingtool: %d: %s\n", code, crvcore::ToUtf8(text).c_str());
            }
        };
    }

    OutputStream out(
        [](std::string_view text) { return plat::WriteText(StdStream::kOutput, text); });
    std::unique_ptr<RunOutput> output;
    if (line.json) {
        output = std::make_unique<JsonOutput>(list.targets, out, line.quiet);
    } else {
        OutputChoice choice;
        choice.quiet = line.quiet;
        choice.alive = line.alive;
        choice.unreachable = line.unreachable;
        choice.packetSize = line.packetSize.value_or(64);
        output = std::make_unique<TextOutput>(list.targets, out, choice);
    }
    MultiRun run(list.targets, SettingsOf(line, list.targets.size()), *output, ipv4.get(),
                 ipv6.get(), RunClock::now());
    Drive(run, out);
    // When the reader has gone, summaries and drops are skipped and the status is 1.
    if (out.Broken()) return 1;
    output->Summaries(run.Stats());
    out.Flush();
    // Drops go to standard error after the summaries have been flushed.
    ReportDrops(run);
    return ExitStatus(run.Stats(), list.problems.Any());
}

}  // namespace app
