#include "replay/episode_output.h"

#include <nlohmann/json.hpp>

namespace orvik::replay {

namespace {

std::string Detections(const Episode& episode) {
  std::string text;
  for (const Detection& d : episode.detections) {
    if (!text.empty()) text += "; ";
    text += WallText(d.time).substr(11) + " " + std::to_string(d.distance);
  }
  return text;
}

}  // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void WriteEpisodesCsv(std::ostream& out, std::span<const Episode> episodes) {
  out << "source,kind,start,end,seconds,open,detections\n";
  for (const Episode& e : episodes) {
    out << CsvField(e.sourceName) << ',' << AlarmKindName(e.kind) << ',' << WallText(e.start) << ',' << WallText(e.end)
        << ',' << (e.end - e.start) << ',' << (e.open ? "yes" : "no") << ',' << CsvField(Detections(e)) << '\n';
  }
}

void WriteEpisodesJson(std::ostream& out, std::span<const Episode> episodes) {
  nlohmann::json list = nlohmann::json::array();
  for (const Episode& e : episodes) {
    nlohmann::json detections = nlohmann::json::array();
    for (const Detection& d : e.detections)
      detections.push_back({{"time", WallText(d.time)}, {"distance", d.distance}});
    list.push_back({{"source", e.sourceName},
                    {"kind", AlarmKindName(e.kind)},
                    {"start", WallText(e.start)},
                    {"end", WallText(e.end)},
                    {"seconds", e.end - e.start},
                    {"open", e.open},
                    {"detections", detections}});
  }
  // Source names are whatever the user typed: bytes that are not UTF-8 are replaced, not refused.
  out << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace orvik::replay
