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

std::size_t TraceRing::FirstAtOrAfter(double time) const {
  const auto before = [time](const ChartPoint& point) { return point.time < time; };
  const Pieces pieces = Points();
  const auto older = std::partition_point(pieces.older.begin(), pieces.older.end(), before);
  if (older != pieces.older.end()) return static_cast<std::size_t>(older - pieces.older.begin());
  const auto newer = std::partition_point(pieces.newer.begin(), pieces.newer.end(), before);
  return pieces.older.size() + static_cast<std::size_t>(newer - pieces.newer.begin());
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
