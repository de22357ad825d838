#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace orvik::replay {

// A moment as the local wall clock shows it, counted in seconds from 1970-01-01 00:00:00 on that
// clock (no time zone: the data files and the event log write local times, and they are compared
// as written).
using WallSeconds = long long;

WallSeconds WallSecondsOf(const LocalTime& time);
LocalTime WallTimeOf(WallSeconds seconds);
// "YYYY-MM-DD hh:mm:ss".
std::string WallText(WallSeconds seconds);
// "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss"; nothing when the text is not such a time.
std::optional<WallSeconds> ParseWallText(std::string_view text);

}  // namespace orvik::replay
