#include "records/data_file.h"

#include <cstdio>

namespace orvik {

std::string DataFilePrefix(std::string_view loggingPath, std::string_view sourceName) {
  std::string prefix;
  prefix.reserve(loggingPath.size() + sourceName.size() + 1);
  prefix.append(loggingPath).append(sourceName).push_back('-');
  return prefix;
}

std::string DataFileName(std::string_view prefix, std::string_view suffix, const LocalTime& day) {
  std::array<char, 48> date{};
  const int length = std::snprintf(date.data(), date.size(), "%02d%02d%04d", day.month, day.day, day.year);
  std::string name;
  name.reserve(prefix.size() + static_cast<std::size_t>(length) + suffix.size());
  name.append(prefix).append(date.data(), static_cast<std::size_t>(length)).append(suffix);
  return name;
}

DataLine::DataLine(const LocalTime& time, std::string_view valueText, int status) {
  // The value text is at most six characters; a longer one is cut, so that the line always fits.
  const auto shown = static_cast<int>(valueText.size() < kMaxValueText ? valueText.size() : kMaxValueText);
  const int length = std::snprintf(chars_.data(), chars_.size(), "%02d:%02d:%02d,%.*s,%d\r\n", time.hour, time.minute,
                                   time.second, shown, valueText.data(), status);
  size_ = length > 0 ? static_cast<std::size_t>(length) : 0;
}

}  // namespace orvik
