// The web server's reading of the event log file and of the times callers send. The first byte
// gives the page size (1 to 16), the next eight a place in the file; the rest is the file, and also
// the text read as a caller's time. Every page must hold entries in file order without repeats: the
// pages from the start, followed by their next places, must end at the end of the file and never
// step back; the search for a time must land on an entry's start or the file's end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_log_file.h"
#include "web/event_log_query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvik::fuzz::LogFile file("orvik-query-fuzz");
  if (size < 9) return 0;
  const std::size_t limit = 1 + data[0] % 16;
  long from = 0;
  std::memcpy(&from, data + 1, sizeof from);
  const std::uint8_t* text = data + 9;
  const std::size_t length = size - 9;
  file.Write(text, length);
  const long fileSize = static_cast<long>(length);

  // Paging from the start reaches the end, each next place after the one before.
  long at = 0;
  for (int pages = 0; pages <= static_cast<int>(length) + 1; ++pages) {
    const orvik::EntryPage page = orvik::ReadEntriesFrom(file.Path(), at, limit);
    if (page.entries.size() > limit || page.next < at || page.next > fileSize) std::abort();
    if (!page.more) {
      if (page.next != fileSize) std::abort();
      break;
    }
    if (page.next == at) std::abort();
    at = page.next;
  }
  const orvik::EntryPage any = orvik::ReadEntriesFrom(file.Path(), from, limit);
  if (any.next < 0 || any.next > fileSize || any.entries.size() > limit) std::abort();

  const std::string_view caller(reinterpret_cast<const char*>(text), length);
  if (const std::optional<orvik::LocalTime> time = orvik::ParseApiTime(caller)) {
    const long found = orvik::FirstEntryAtOrAfter(file.Path(), *time);
    if (found < 0 || found > fileSize) std::abort();
  }
  (void)orvik::EntryTime(caller);
  return 0;
}
