// What one host of a run was sent and how it answered, with its round-trip times in
// microseconds: the record every output and the monitor read.
#pragma once

#include <cstdint>

namespace app {

struct HostStats {
    int64_t sent = 0;      // requests whose fate is known: answered, refused or timed out
    int64_t received = 0;  // echo replies; an error answer is no reply
    int64_t errors = 0;    // error answers and refused sends
    int64_t minUs = 0;
    int64_t maxUs = 0;
    int64_t sumUs = 0;
    int64_t lastUs = -1;  // the latest reply's time; -1 before the first
    double meanUs = 0;    // running mean and sum of squared deviations (Welford)
    double squaresUs = 0;

    void AddReply(int64_t microseconds);
    void AddError() { ++sent, ++errors; }
    void AddLoss() { ++sent; }

    // Whole per cent of the requests sent that got no reply, rounded down as fping does.
    int64_t LossPercent() const;
    double LossFraction() const;
    double AverageUs() const;
    // The mean deviation as ping reports it: the standard deviation of the replies' times.
    double DeviationUs() const;
};

}  // namespace app
