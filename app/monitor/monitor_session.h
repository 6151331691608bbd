// What the monitor windows share apart from their toolkit: the engine objects, the model,
// and the run over the model's hosts, made anew whenever the hosts or the pace change and
// stopped while paused. The window calls Step when the time comes and pumps the engine's
// queue in between.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/monitor/monitor_model.h"
#include "app/multi/engine_port.h"

namespace app {

class MonitorSession {
  public:
    // Raises EcrvPing when the engine objects cannot be made.
    MonitorSession(const PortSettings& settings, std::chrono::milliseconds interval,
                   std::chrono::milliseconds timeout);
    ~MonitorSession();

    MonitorModel& Model() { return model_; }
    const MonitorModel& Model() const { return model_; }

    // Adds the hosts of sources (names resolved here, once); what was refused, as messages.
    std::vector<std::string> AddHosts(const TargetSources& sources);
    void Remove(const std::vector<size_t>& hosts);
    void SetInterval(std::chrono::milliseconds interval);
    void ClearStatistics() { model_.ClearStatistics(); }
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }

    // Sends what is due and gives up what waited its time; when the next step is due
    // (max() while paused or without hosts).
    RunClock::time_point Step(RunClock::time_point now);

  private:
    void Restart();

    std::unique_ptr<EnginePort> ipv4_;
    std::unique_ptr<EnginePort> ipv6_;
    EngineResolver resolver_;
    MonitorModel model_;
    std::chrono::milliseconds timeout_;
    bool paused_ = false;
    std::vector<Target> targets_;  // the run's, as the model had them when it began
    std::unique_ptr<MultiRun> run_;
};

}  // namespace app
