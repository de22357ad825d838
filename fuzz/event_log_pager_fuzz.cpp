// Pages through an event log file of arbitrary bytes: the first byte gives the number of command
// bytes that follow (at most 15), each choosing one of the viewer's commands; the rest is the
// file. Every page must hold at most twenty rows, each already fit to show (showing it again
// changes nothing), and the view and the scroll bar must stay within the file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "fuzz/fuzz_log_file.h"
#include "records/event_log.h"
#include "records/event_log_pager.h"

namespace {

void Check(const orvik::EventLogPager& pager, long size) {
  if (pager.Rows().size() > static_cast<std::size_t>(orvik::EventLogPager::kRows)) std::abort();
  for (const std::string& row : pager.Rows()) {
    if (orvik::EventLogRowText(row) != row) std::abort();
  }
  if (pager.ViewPosition() < 0 || pager.ViewPosition() > size) std::abort();
  if (pager.ScrollPosition() < 0 || pager.ScrollPosition() > orvik::EventLogPager::kScrollMaximum) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const orvik::fuzz::LogFile file("orvik-pager-fuzz");
  if (size == 0) return 0;
  const std::size_t commands = std::min<std::size_t>(data[0] & 0x0FU, size - 1);
  const std::uint8_t* contents = data + 1 + commands;
  const std::size_t length = size - 1 - commands;
  file.Write(contents, length);

  orvik::EventLog log(orvik::SystemClock::Instance(), "");
  log.SetPath(file.Path());
  orvik::EventLogPager pager(log);
  if (!pager.Open()) std::abort();
  const auto fileSize = static_cast<long>(length);
  Check(pager, fileSize);
  for (std::size_t i = 0; i < commands; ++i) {
    const std::uint8_t command = data[1 + i];
    switch (command % 8) {
      case 0:
        pager.LineUp();
        break;
      case 1:
        pager.LineDown();
        break;
      case 2:
        pager.PageUp();
        break;
      case 3:
        pager.PageDown();
        break;
      case 4:
        pager.Top();
        break;
      case 5:
        pager.Bottom();
        break;
      case 6:
        pager.ReleaseThumb(command / 8 * 100 / 31);
        break;
      default:
        pager.Refresh();
        break;
    }
    Check(pager, fileSize);
  }
  return 0;
}
