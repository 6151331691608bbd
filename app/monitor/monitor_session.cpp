/*
 * Ties the monitor's engine objects, model and run together. Two engine ports serve both the
 * resolver and each run. Every change to the hosts, the pace or the pause goes through Restart,
 * which drops the current MultiRun and builds a new one from the model's targets. The window
 * drives that run by calling Step with the current time and waiting until the time it returns.
 */
#include "app/monitor/monitor_session.h"

#include <algorithm>

namespace app {

MonitorSession::MonitorSession(const PortSettings& settings, std::chrono::milliseconds interval,
                               std::chrono::milliseconds timeout)
    : ipv4_(std::make_unique<EnginePort>(Family::kIpv4, settings)),
      ipv6_(std::make_unique<EnginePort>(Family::kIpv6, settings)),
      resolver_(ipv4_.get(), ipv6_.get()),
      model_(interval),
      timeout_(timeout) {}

// The run goes before the ports it reports through.
MonitorSession::~MonitorSession() {
    run_.reset();
}

std::vector<std::string> MonitorSession::AddHosts(const TargetSources& sources) {
    const TargetList list = GatherTargets(sources, resolver_);
    for (const Target& target : list.targets)
        model_.Add(target);
    std::vector<std::string> problems = list.problems.Shown();
    if (list.problems.NotShown() > 0) {
        problems.push_back("and " + std::to_string(list.problems.NotShown()) + " more like these");
    }
    // A batch that added no host leaves the running run and its requests in flight undisturbed.
    if (!list.targets.empty()) Restart();
    return problems;
}

void MonitorSession::Remove(const std::vector<size_t>& hosts) {
    model_.Remove(hosts);
    Restart();
}

void MonitorSession::SetInterval(std::chrono::milliseconds interval) {
    model_.SetInterval(interval);
    Restart();
}

void MonitorSession::SetPaused(bool paused) {
    paused_ = paused;
    Restart();
}

void MonitorSession::Restart() {
    // Answers to the old run's requests find nothing in the new one and are dropped.
    run_.reset();
    targets_ = model_.Targets();
    if (paused_ || targets_.empty()) return;
    RunSettings settings;
    settings.count = 0;
    settings.period = model_.Interval();
    settings.timeout = timeout_;
    run_ = std::make_unique<MultiRun>(targets_, settings, model_, ipv4_.get(), ipv6_.get(),
                                      RunClock::now());
}

RunClock::time_point MonitorSession::Step(RunClock::time_point now) {
    if (!run_) return RunClock::time_point::max();
    run_->Step(now);
    return run_->NextWake();
}

}  // namespace app
