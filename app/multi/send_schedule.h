// When each host is due for its next request: every host once at the start in the order
// given, again a period after its last request until it had its count (or forever when
// looping), and no two requests of the run closer than the gap a rate asks for.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "app/multi/request_map.h"

namespace app {

class SendSchedule {
  public:
    using Duration = RunClock::duration;

    // count 0 repeats forever; gap 0 sends as fast as the run may.
    SendSchedule(size_t hosts, int64_t count, Duration period, Duration gap,
                 RunClock::time_point start);

    // The host due now, if any and the rate allows one more request now.
    bool Due(RunClock::time_point now, uint32_t* host) const;
    // The host's request went out at `at`: its next is scheduled.
    void Sent(uint32_t host, RunClock::time_point at);
    // When the next request is due; max() when none is left.
    RunClock::time_point NextDue() const;
    bool Finished() const { return queue_.empty(); }
    // Whether the host has requests still to be sent.
    bool HasMore(uint32_t host) const;

  private:
    struct Entry {
        uint32_t host;
        RunClock::time_point due;
    };

    int64_t count_;
    Duration period_;
    Duration gap_;
    RunClock::time_point nextAllowed_;
    std::deque<Entry> queue_;  // in the order due: every new entry is due last
    std::vector<int64_t> sent_;
};

}  // namespace app
