#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The Lightning page's editing of a "Ring Ranges" text: whole numbers, ascending, written as
// "6, 12, 18, 24".
namespace ring_list {

// The largest ring distance the ring range dialog accepts for an "LA Unit": 24 miles (unit 0), 38
// kilometres (unit 1, and any other unit, which only an edited store can hold; its messages name
// kilometres too).
int MaxRange(int laUnit);
// "miles" for unit 0, "kilometers" for any other unit, as the range message names them.
const char* RangeUnitWord(int laUnit);

// What adding or removing a distance gave.
enum class Edit { Done, AlreadyExists, DoesNotExist, LastRange };

// Adds or removes distance in rings (each piece read as a whole number); on Done, rings holds the
// sorted numbers in the page's form.
Edit Add(std::string& rings, int distance);
Edit Remove(std::string& rings, int distance);

}  // namespace ring_list
}  // namespace orvik
