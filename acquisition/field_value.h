#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvik {

// The largest field magnitude shown and recorded, in kV/m.
inline constexpr double kFieldLimit = 99.99;

// The field in kV/m for a raw sentence value: five times the raw value, limited to +-99.99.
double FieldValueFromRaw(double raw);

// The text form of a field value: "%+06.2f" with the character after the sign removed when it is
// "0", so 6.15 reads +6.15, 0.5 reads +0.50 and -62.5 reads -62.50. A magnitude beyond 99.99 is
// written as 99.99, as no field value exceeds it. Held in place, so that making one allocates nothing.
class ValueText {
 public:
  explicit ValueText(double fieldValue);
  std::string_view View() const { return {chars_.data(), size_}; }

 private:
  std::array<char, 32> chars_{};
  std::size_t size_ = 0;
};

// The digit positions of the numeric display for a field value: 5 while the magnitude exceeds
// 9.99, otherwise 4.
int DigitCountFor(double fieldValue);

}  // namespace orvik
