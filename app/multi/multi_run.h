// A run over many hosts: requests sent as the schedule allows and as long as the sockets
// have room for their answers, answers matched to their requests by identifier and timed
// on the engine's precise clock, requests given up once they waited their time. What
// happens is reported to a sink; the statistics are kept per host. The caller drives it:
// Step when the time comes, the engine's queue pumped in between.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/multi/echo_port.h"
#include "app/multi/host_stats.h"
#include "app/multi/request_map.h"
#include "app/multi/send_schedule.h"
#include "app/multi/target_list.h"

namespace app {

struct RunSettings {
    int64_t count = 1;  // requests per host; 0 repeats until the run is stopped
    RunClock::duration period = std::chrono::milliseconds(100);  // between a host's requests
    RunClock::duration timeout = std::chrono::seconds(1);        // for each answer
    RunClock::duration gap{0};  // between any two requests; 0: no rate
};

enum class OutcomeKind { kReply, kErrorAnswer, kTimeout, kSendFailed };

// What became of one request.
struct Outcome {
    OutcomeKind kind = OutcomeKind::kReply;
    uint32_t host = 0;
    int64_t sequence = 0;
    int64_t rttUs = -1;     // a reply's or an error answer's round trip
    std::string_view text;  // the error answer's status, or why the send failed
    std::string_view from;  // who sent the error answer
    int32_t code = 0;       // the engine's code of a failed send
};

class RunSink {
  public:
    virtual ~RunSink() = default;
    virtual void OnOutcome(const Outcome& outcome, const HostStats& stats) = 0;
    // Every request of the host has its outcome and none is left to send.
    virtual void OnHostFinished(uint32_t /*host*/, const HostStats& /*stats*/) {}
};

class MultiRun {
  public:
    // A port for each family the targets hold; the targets and ports outlive the run.
    MultiRun(const std::vector<Target>& targets, const RunSettings& settings, RunSink& sink,
             EchoPort* ipv4, EchoPort* ipv6, RunClock::time_point start);
    ~MultiRun();
    MultiRun(const MultiRun&) = delete;
    MultiRun& operator=(const MultiRun&) = delete;

    // Gives up the requests that waited their time, then sends what is due, at most a
    // batch, so that the caller reads answers in between.
    void Step(RunClock::time_point now);
    // When Step has work next; answers may come before.
    RunClock::time_point NextWake() const;
    bool Finished() const;

    const std::vector<Target>& Targets() const { return targets_; }
    const std::vector<HostStats>& Stats() const { return stats_; }
    // Datagrams the system dropped on the run's sockets; -1 when it does not tell.
    int64_t Dropped() const;

  private:
    static constexpr int kBatch = 64;

    struct Port {
        EchoPort* port = nullptr;
        RequestMap requests;
        size_t mostInFlight = 0;
    };

    Port& PortOf(const Target& target) { return ports_[static_cast<size_t>(target.family)]; }
    void Expire(Port& port, RunClock::time_point now);
    // False when the request could not go out for now and the step should end.
    bool SendOne(uint32_t host, RunClock::time_point now);
    void OnAnswer(Port& port, const EchoAnswer& answer);
    void Report(const Outcome& outcome);

    const std::vector<Target>& targets_;
    RunSettings settings_;
    RunSink& sink_;
    SendSchedule schedule_;
    std::array<Port, 2> ports_;
    std::vector<HostStats> stats_;
    std::vector<int64_t> sequences_;  // the next sequence of each host
    std::vector<uint32_t> inFlight_;
    RunClock::time_point retryAt_;
    std::string text_;  // scratch for an answer's texts
    std::string from_;
};

}  // namespace app
