#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>

namespace orvik {

// The number of data sources the program watches.
inline constexpr int kMaxDataSources = 4;

// The number of a data source, 0 to kMaxDataSources - 1, checked once where it is made, so that a
// PerSource lookup needs no check of its own.
class SourceIndex {
 public:
  // The index of a number known to be in range (a loop over the sources, a fixed slot).
  static constexpr SourceIndex Of(int index) { return SourceIndex(index); }
  // The index of a number from outside (a notification, a request); none when out of range.
  static constexpr std::optional<SourceIndex> Checked(int index) {
    if (index < 0 || index >= kMaxDataSources) return std::nullopt;
    return SourceIndex(index);
  }

  constexpr int Value() const { return value_; }
  constexpr std::size_t Slot() const { return static_cast<std::size_t>(value_); }
  friend constexpr bool operator==(SourceIndex, SourceIndex) = default;

 private:
  explicit constexpr SourceIndex(int index) : value_(index) {}
  int value_;
};

// Every source index in order.
inline constexpr std::array<SourceIndex, kMaxDataSources> kAllSources{SourceIndex::Of(0), SourceIndex::Of(1),
                                                                      SourceIndex::Of(2), SourceIndex::Of(3)};

// One value for each data source, looked up by SourceIndex or by a plain index known to be in
// range; at() checks a plain index.
template <typename T>
class PerSource {
 public:
  // Each value default-constructed; plain numbers and pointers start at zero.
  PerSource() {
    if constexpr (std::is_scalar_v<T>) items_.fill(T{});
  }

  T& operator[](SourceIndex index) { return items_[index.Slot()]; }
  const T& operator[](SourceIndex index) const { return items_[index.Slot()]; }
  T& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
  const T& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  static constexpr std::size_t size() { return kMaxDataSources; }
  void fill(const T& value) { items_.fill(value); }

 private:
  std::array<T, kMaxDataSources> items_;
};

}  // namespace orvik
