/*
 * Edits a list of ring distances held as comma-separated text. Add and Remove split the text into
 * numbers, change them and join them again in ascending order. The text is rewritten only when the
 * result is Done, so a refused edit leaves it exactly as it was.
 */
#include "options/ring_list.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orvik::ring_list {

namespace {

// Each comma-separated piece as a whole number: leading blanks skipped, digits read while they
// last, nothing readable gives 0; empty pieces are skipped.
std::vector<int> Split(const std::string& rings) {
  std::vector<int> numbers;
  std::size_t start = 0;
  // After the last piece, start becomes size() + 1 and ends the loop. With "6," start reaches 2,
  // equal to the size, and the empty piece found there is skipped.
  while (start <= rings.size()) {
    std::size_t end = rings.find(',', start);
    if (end == std::string::npos) end = rings.size();
    const std::string piece = rings.substr(start, end - start);
    if (!piece.empty()) numbers.push_back(static_cast<int>(std::strtol(piece.c_str(), nullptr, 10)));
    start = end + 1;
  }
  return numbers;
}

std::string Join(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

}  // namespace

int MaxRange(int laUnit) { return laUnit == 0 ? 24 : 38; }

const char* RangeUnitWord(int laUnit) { return laUnit == 0 ? "miles" : "kilometers"; }

Edit Add(std::string& rings, int distance) {
  std::vector<int> numbers = Split(rings);
  if (std::find(numbers.begin(), numbers.end(), distance) != numbers.end()) return Edit::AlreadyExists;
  numbers.push_back(distance);
  rings = Join(std::move(numbers));
  return Edit::Done;
}

Edit Remove(std::string& rings, int distance) {
  std::vector<int> numbers = Split(rings);
  const auto found = std::find(numbers.begin(), numbers.end(), distance);
  if (found == numbers.end()) return Edit::DoesNotExist;
  if (numbers.size() == 1) return Edit::LastRange;
  // Erases one entry only: removing 6 from "6, 6, 12" leaves "6, 12".
  numbers.erase(found);
  rings = Join(std::move(numbers));
  return Edit::Done;
}

}  // namespace orvik::ring_list
