#include "acquisition/sentence_parser.h"

#include "acquisition/sentence.h"
#include "base/text_escape.h"

namespace orvik {

ParsedSentence ParseSentence(std::string_view text, const LocalTime& time) {
  if (!sentence::HasValidStructure(text)) return Rejection{Rejection::Reason::Structure, text};
  if (!sentence::ChecksumMatches(text)) return Rejection{Rejection::Reason::Checksum, text};
  const sentence::Reading decoded = sentence::Decode(text);
  const double value = FieldValueFromRaw(decoded.raw);
  return Reading{value, decoded.status, ValueText(value), time};
}

std::string QuotedBadData(std::string_view text, std::size_t maxBytes) {
  std::string kept;
  for (const char c : text) {
    if (c != '\r' && c != '\n') kept += c;
  }
  if (kept.size() <= maxBytes) return EscapedForLog(kept);
  kept.resize(maxBytes);
  return EscapedForLog(kept) + "...";
}

}  // namespace orvik
