/*
 * Keeps a fixed-size circular buffer of samples: start_ marks the oldest slot and size_ counts the
 * live ones. Push, Resize and the binary search all address samples through At, oldest first.
 */
#include "app/monitor/sample_ring.h"

#include <algorithm>

namespace app {

// A capacity of 0 becomes 1, so the modulo in At and Push never divides by zero.
SampleRing::SampleRing(size_t capacity) : slots_(std::max<size_t>(capacity, 1)) {}

void SampleRing::Push(const Sample& sample) {
    if (size_ < slots_.size()) {
        slots_[(start_ + size_) % slots_.size()] = sample;
        ++size_;
        return;
    }
    slots_[start_] = sample;
    start_ = (start_ + 1) % slots_.size();
}

size_t SampleRing::FirstAtOrAfter(uint32_t atMs) const {
    size_t low = 0;
    size_t high = size_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (At(middle).atMs < atMs) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

void SampleRing::Resize(size_t capacity) {
    capacity = std::max<size_t>(capacity, 1);
    if (capacity == slots_.size()) return;
    const size_t kept = std::min(size_, capacity);
    std::vector<Sample> slots(capacity);
    for (size_t i = 0; i < kept; ++i)
        slots[i] = At(size_ - kept + i);
    slots_.swap(slots);
    start_ = 0;
    size_ = kept;
}

void SampleRing::Clear() {
    start_ = 0;
    size_ = 0;
}

}  // namespace app
