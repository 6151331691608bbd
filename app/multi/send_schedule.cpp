#include "app/multi/send_schedule.h"

#include <algorithm>

namespace app {

namespace {

// A run that fell behind its rate (a slow pass, a busy machine) catches up by at most
// this much at once, so that the rate holds also over short spans.
constexpr auto kMostCatchUp = std::chrono::milliseconds(1);

}  // namespace

SendSchedule::SendSchedule(size_t hosts, int64_t count, Duration period, Duration gap,
                           RunClock::time_point start)
    : count_(count), period_(period), gap_(gap), nextAllowed_(start), sent_(hosts, 0) {
    for (size_t i = 0; i < hosts; ++i)
        queue_.push_back({static_cast<uint32_t>(i), start});
}

bool SendSchedule::Due(RunClock::time_point now, uint32_t* host) const {
    if (queue_.empty() || queue_.front().due > now || nextAllowed_ > now) return false;
    *host = queue_.front().host;
    return true;
}

void SendSchedule::Sent(uint32_t host, RunClock::time_point at) {
    if (queue_.empty() || queue_.front().host != host) return;
    queue_.pop_front();
    if (gap_.count() > 0) nextAllowed_ = std::max(nextAllowed_ + gap_, at - kMostCatchUp);
    const int64_t sent = ++sent_[host];
    if (count_ == 0 || sent < count_) {
        // Requests go out in time order, so this entry is due no earlier than any queued.
        queue_.push_back({host, std::max(at + period_, queue_.empty() ? at : queue_.back().due)});
    }
}

RunClock::time_point SendSchedule::NextDue() const {
    if (queue_.empty()) return RunClock::time_point::max();
    return std::max(queue_.front().due, nextAllowed_);
}

bool SendSchedule::HasMore(uint32_t host) const {
    return count_ == 0 || sent_[host] < count_;
}

}  // namespace app
