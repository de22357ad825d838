#include "display/trace_ring.h"

#include <algorithm>

namespace orvik {

bool TraceRing::SetCapacity(std::size_t capacity) {
  if (capacity == 0) return false;
  if (capacity == capacity_) return true;
  if (storage_.capacity() > 0) {
    const std::size_t keep = std::min(size_, capacity);
    std::vector<ChartPoint> resized;
    resized.reserve(capacity);
    for (std::size_t i = 0; i < keep; ++i) resized.push_back(At(size_ - keep + i));
    storage_.swap(resized);
    size_ = keep;
    head_ = keep % capacity;
  }
  capacity_ = capacity;
  return true;
}

void TraceRing::Push(const ChartPoint& point) {
  if (size_ > 0 && point.time < Newest().time) lastStepBack_ = pushed_;
  if (storage_.capacity() == 0) storage_.reserve(capacity_);
  // Until the ring is full the points are appended, so the memory in use grows with them.
  if (storage_.size() < capacity_) {
    storage_.push_back(point);
  } else {
    storage_[head_] = point;
  }
  head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
  if (size_ < capacity_) ++size_;
  ++pushed_;
}

std::size_t TraceRing::FirstAtOrAfter(std::size_t i, double time) const {
  std::size_t count = size_ > i ? size_ - i : 0;
  while (count > 0) {
    const std::size_t half = count / 2;
    if (At(i + half).time < time) {
      i += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return std::min(i, size_);
}

const ChartPoint& TraceRing::At(std::size_t i) const {
  // The oldest point sits at head_ once the ring is full, at 0 before.
  const std::size_t oldest = size_ == capacity_ ? head_ : 0;
  const std::size_t slot = oldest + i;
  return storage_[slot < capacity_ ? slot : slot - capacity_];
}

TraceRing::Pieces TraceRing::Points() const {
  const std::span<const ChartPoint> all(storage_);
  if (size_ < capacity_) return {all.first(size_), {}};
  return {all.subspan(head_), all.first(head_)};
}

}  // namespace orvik
