// The recent answers of one host for the monitor's chart: a ring of the latest samples,
// the oldest dropped once it is full, so that an hour of history for a thousand hosts has
// a fixed size (8 bytes a sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace app {

struct Sample {
    static constexpr int32_t kLost = -1;         // no answer within the wait: a gap
    static constexpr int32_t kUnreachable = -2;  // an error answer: a mark of its own

    uint32_t atMs = 0;  // since the monitor started
    int32_t rttUs = 0;  // the round trip, or kLost, kUnreachable

    bool IsReply() const { return rttUs >= 0; }
};

class SampleRing {
  public:
    explicit SampleRing(size_t capacity = 1);

    void Push(const Sample& sample);
    size_t Size() const { return size_; }
    size_t Capacity() const { return slots_.size(); }
    // The i-th sample, oldest first.
    const Sample& At(size_t i) const { return slots_[(start_ + i) % slots_.size()]; }
    // The index of the first sample at or after atMs (Size() when none): samples are
    // pushed in time order.
    size_t FirstAtOrAfter(uint32_t atMs) const;
    // A new capacity; the latest samples that fit stay.
    void Resize(size_t capacity);
    void Clear();

  private:
    std::vector<Sample> slots_;
    size_t start_ = 0;
    size_t size_ = 0;
};

}  // namespace app
