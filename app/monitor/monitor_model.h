// What the monitor window shows, apart from any toolkit: its hosts, each with its record
// (microseconds), its last status and state, its colour and a ring of recent samples for
// the chart; the table's cells and their order; and every answer in a log for the export.
// It is the sink of the run over its hosts; a version counter tells the window when to
// draw again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/monitor/answer_log.h"
#include "app/monitor/sample_ring.h"
#include "app/multi/multi_run.h"

namespace app {

enum class HostState { kWaiting, kAnswering, kLossy, kSilent };

enum class Column {
    kHost,
    kAddress,
    kSent,
    kReceived,
    kLoss,
    kLast,
    kMin,
    kAverage,
    kMax,
    kDeviation,
    kStatus,
    kState,
};
inline constexpr int kColumns = 12;

struct Rgb {
    uint8_t red, green, blue;
};

// Colours that stay apart on a white chart, then hues a golden angle apart.
Rgb HostColour(size_t colour);
Rgb StateColour(HostState state);

struct MonitorHost {
    Target target;
    HostStats stats;
    SampleRing ring;
    std::string status;  // "OK", the error text, "Timeout."; empty before the first outcome
    HostState state = HostState::kWaiting;
    size_t colour = 0;  // kept for the host's life, whatever is added or removed
};

class MonitorModel : public RunSink {
  public:
    static constexpr auto kLongestSpan = std::chrono::hours(1);

    using Now = std::function<RunClock::time_point()>;
    MonitorModel(std::chrono::milliseconds interval, Now now = &RunClock::now);

    size_t Count() const { return hosts_.size(); }
    const MonitorHost& Host(size_t i) const { return hosts_[i]; }
    // The run is made anew from these whenever the hosts change; its host indices are
    // the model's.
    std::vector<Target> Targets() const;
    void Add(const Target& target);
    void Remove(std::vector<size_t> hosts);
    void ClearStatistics();
    // The time between two requests to a host; the rings hold an hour at that pace.
    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const { return interval_; }

    void OnOutcome(const Outcome& outcome, const HostStats& stats) override;

    // Grows with every change the window shows.
    uint64_t Version() const { return version_; }
    // The chart's clock: milliseconds since the model was made.
    uint32_t NowMs() const;
    size_t Answering() const;

    std::string Cell(size_t host, Column column) const;
    // The hosts in the order of a column (ties in the order they were added).
    std::vector<size_t> Order(Column column, bool ascending) const;

    // Writes every answer so far as CSV to path.
    bool Export(const std::string& path, std::string* error) { return log_.Export(path, error); }

  private:
    size_t RingCapacity() const;

    std::chrono::milliseconds interval_;
    Now now_;
    RunClock::time_point start_;
    std::chrono::system_clock::time_point wallStart_;
    std::vector<MonitorHost> hosts_;
    size_t nextColour_ = 0;
    uint64_t version_ = 0;
    AnswerLog log_;
};

}  // namespace app
