#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/chart_point.h"

namespace orvik {

// The points of one chart trace in arrival order, in a ring of fixed capacity: once full, each new
// point replaces the oldest. The storage is reserved in one piece when the first point arrives (a
// trace that is never used costs nothing) and is not moved by later points; its pages are touched,
// and so become resident, only as points fill it.
class TraceRing {
 public:
  explicit TraceRing(std::size_t capacity) : capacity_(capacity) {}

  std::size_t Capacity() const { return capacity_; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Changes the capacity, keeping the newest points that fit. A capacity of 0 is refused.
  bool SetCapacity(std::size_t capacity);

  void Push(const ChartPoint& point);
  void Clear() {
    storage_.clear();
    head_ = size_ = 0;
    ++clears_;
  }

  // Points pushed since the ring was made; the point At(i) was the (Pushed() - Size() + i)-th.
  // With Clears(), tells a reader that keeps work done on earlier points what changed since: how
  // many points came and how many of the oldest went.
  std::uint64_t Pushed() const { return pushed_; }
  std::uint64_t Clears() const { return clears_; }

  // The place (as Pushed() counts) of the newest point whose time lies before the time of the point
  // pushed before it; 0 when there has been none. From there on the times never go back.
  std::uint64_t LastStepBack() const { return lastStepBack_; }
  // Among the kept points, whose times must never go back, the index of the first whose time is at
  // least time; Size() when there is none.
  std::size_t FirstAtOrAfter(double time) const;

  // The i-th point, 0 being the oldest kept.
  const ChartPoint& At(std::size_t i) const;
  const ChartPoint& Newest() const { return At(size_ - 1); }

  // The kept points, oldest first, as two pieces of the ring (the second may be empty).
  struct Pieces {
    std::span<const ChartPoint> older;
    std::span<const ChartPoint> newer;
  };
  Pieces Points() const;

  // The bytes of point storage held.
  std::size_t StorageBytes() const { return storage_.capacity() * sizeof(ChartPoint); }

 private:
  std::size_t capacity_;
  std::vector<ChartPoint> storage_;  // capacity_ reserved at the first point, filled up to it
  std::size_t head_ = 0;             // index of the slot the next point goes to
  std::size_t size_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t clears_ = 0;
  std::uint64_t lastStepBack_ = 0;
};

}  // namespace orvik
