/*
 * Keeps sent requests in a deque in sending order and indexes the open ones in a linear-probing
 * table that maps an identifier to a sending position. A position minus front_ gives the deque
 * index, so positions stay valid as closed requests are popped off the front. Closed requests
 * behind an open one stay until the front reaches them.
 */
#include "app/multi/request_map.h"

namespace app {

namespace {

constexpr size_t kFirstSlots = 1024;

}  // namespace

// Home and every probe mask with size - 1, so the slot count must stay a power of two.
RequestMap::RequestMap() : slots_(kFirstSlots, Slot{0, 0, 0}) {}

size_t RequestMap::Home(int32_t id) const {
    // Fibonacci hashing: identifiers of one object step by a constant.
    return (static_cast<uint32_t>(id) * 2654435769u) & (slots_.size() - 1);
}

void RequestMap::Add(const Pending& request) {
    const uint64_t position = front_ + requests_.size();
    requests_.push_back(request);
    requests_.back().open = true;
    ++open_;
    // With 1024 slots the 512th entry still fits, and the 513th doubles the table first.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Insert(request.id, position);
}

void RequestMap::Insert(int32_t id, uint64_t position) {
    const size_t mask = slots_.size() - 1;
    size_t i = Home(id);
    // The loop ends because the table is at most half full.
    while (slots_[i].used != 0)
        i = (i + 1) & mask;
    slots_[i] = Slot{id, 1, position};
    ++used_;
}

void RequestMap::Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, 0, 0});
    old.swap(slots_);
    used_ = 0;
    for (const Slot& slot : old) {
        if (slot.used != 0) Insert(slot.id, slot.position);
    }
}

// Backward-shift deletion keeps every probe sequence unbroken without tombstones.
void RequestMap::Erase(size_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t hole = slot;
    for (size_t i = (slot + 1) & mask; slots_[i].used != 0; i = (i + 1) & mask) {
        const size_t home = Home(slots_[i].id);
        // The entry may move back into the hole when its home is not inside (hole, i].
        const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        slots_[hole] = slots_[i];
        hole = i;
    }
    slots_[hole].used = 0;
    --used_;
}

void RequestMap::Close(Pending* request) {
    if (request == nullptr || !request->open) return;
    request->open = false;
    --open_;
    const size_t mask = slots_.size() - 1;
    // Matches by the request's address rather than its identifier, since identifiers may repeat.
    for (size_t i = Home(request->id); slots_[i].used != 0; i = (i + 1) & mask) {
        if (&requests_[slots_[i].position - front_] == request) {
            Erase(i);
            break;
        }
    }
    DropClosedFront();
}

void RequestMap::DropClosedFront() {
    while (!requests_.empty() && !requests_.front().open) {
        requests_.pop_front();
        ++front_;
    }
}

bool RequestMap::TakeExpired(RunClock::time_point now, Pending* expired) {
    DropClosedFront();
    // A request that expires exactly at now is not taken yet.
    if (requests_.empty() || requests_.front().expires >= now) return false;
    *expired = requests_.front();
    Close(&requests_.front());
    expired->open = false;
    return true;
}

RunClock::time_point RequestMap::NextExpiry() const {
    for (const Pending& request : requests_) {
        if (request.open) return request.expires;
    }
    return RunClock::time_point::max();
}

}  // namespace app
