#include "acquisition/field_value.h"

#include <charconv>
#include <cmath>

namespace orvik {

double FieldValueFromRaw(double raw) {
  const double value = raw * 5.0;
  if (value > kFieldLimit) return kFieldLimit;
  if (value < -kFieldLimit) return -kFieldLimit;
  return value;
}

ValueText::ValueText(double fieldValue) {
  // "%+06.2f": the sign, then the magnitude with two decimals padded with zeros to five characters.
  constexpr std::size_t kWidth = 6;
  std::array<char, 24> digits{};
  const double magnitude = std::fmin(std::fabs(fieldValue), kFieldLimit);
  const auto result =
      std::to_chars(digits.data(), digits.data() + digits.size(), magnitude, std::chars_format::fixed, 2);
  const auto digitCount = static_cast<std::size_t>(result.ptr - digits.data());
  chars_[size_++] = std::signbit(fieldValue) ? '-' : '+';
  for (std::size_t n = 1 + digitCount; n < kWidth; ++n) chars_[size_++] = '0';
  for (std::size_t i = 0; i < digitCount; ++i) chars_[size_++] = digits[i];
  // Then the character after the sign goes when it is "0".
  if (chars_[1] == '0') {
    for (std::size_t i = 1; i + 1 < size_; ++i) chars_[i] = chars_[i + 1];
    --size_;
  }
}

int DigitCountFor(double fieldValue) { return std::fabs(fieldValue) > 9.99 ? 5 : 4; }

}  // namespace orvik
