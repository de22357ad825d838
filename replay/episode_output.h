#pragma once

#include <ostream>
#include <span>

#include "replay/day_replay.h"

namespace orvik::replay {

// One line a episode after a header line:
//   source,kind,start,end,seconds,open,detections
// with the source's name, the kind's name, the wall times "YYYY-MM-DD hh:mm:ss", the length
// end - start, "yes" or "no", and the detections as "hh:mm:ss distance" joined by "; ".
void WriteEpisodesCsv(std::ostream& out, std::span<const Episode> episodes);
// An array of objects with the same fields, detections as [{"time": ..., "distance": ...}].
void WriteEpisodesJson(std::ostream& out, std::span<const Episode> episodes);

// A field of a CSV line: as it stands, or in double quotes (doubling those inside) when it holds a
// comma, a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace orvik::replay
