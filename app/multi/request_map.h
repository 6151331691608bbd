// The requests of a run that went out and await their answer, oldest first: found by the
// identifier an answer carries, and given up in the order they were sent, since they all
// wait as long.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace app {

using RunClock = std::chrono::steady_clock;

struct Pending {
    int32_t id = 0;
    uint32_t host = 0;
    int64_t sequence = 0;  // the host's own count of requests, from 0
    int64_t sentUs = 0;    // on the engine's precise clock
    RunClock::time_point expires;
    bool open = true;  // no answer has closed it
};

class RequestMap {
  public:
    RequestMap();

    void Add(const Pending& request);
    size_t Open() const { return open_; }
    bool Empty() const { return open_ == 0; }

    // The open request an answer with this identifier belongs to: of several (identifiers
    // may repeat), the first that fits, else the oldest; null when none is open.
    template <typename Fits>
    Pending* Find(int32_t id, Fits fits);
    // The answer came: the request is no longer found.
    void Close(Pending* request);

    // Removes the oldest open request when it expired before now.
    bool TakeExpired(RunClock::time_point now, Pending* expired);
    // When the oldest open request expires; max() when none is open.
    RunClock::time_point NextExpiry() const;

  private:
    struct Slot {
        int32_t id;
        uint32_t used;      // 0 for an empty slot
        uint64_t position;  // of the request in the sending order
    };

    size_t Home(int32_t id) const;
    void Insert(int32_t id, uint64_t position);
    void Erase(size_t slot);
    void Grow();
    void DropClosedFront();

    std::deque<Pending> requests_;  // in sending order; requests_[0] has position front_
    uint64_t front_ = 0;
    size_t open_ = 0;
    std::vector<Slot> slots_;  // open addressing, linear probing, at most half full
    size_t used_ = 0;
};

template <typename Fits>
Pending* RequestMap::Find(int32_t id, Fits fits) {
    Pending* first = nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(id); slots_[i].used != 0; i = (i + 1) & mask) {
        if (slots_[i].id != id) continue;
        Pending& request = requests_[slots_[i].position - front_];
        if (fits(request)) return &request;
        if (first == nullptr) first = &request;
    }
    return first;
}

}  // namespace app
