#pragma once

#include <string>

#include "acquisition/source_display.h"

namespace orvik {

// What the monitor asks of the main window's display. The GUI implements it on the user-interface
// thread (every call here comes from that thread); tests record the calls.
class MonitorView {
 public:
  virtual ~MonitorView() = default;
  // The numeric display and strip chart of a source, as the parser feeds them from its reader
  // thread: the implementation must take those calls from any thread without waiting.
  virtual SourceDisplay& DisplayOf(int index) = 0;
  virtual void SetChartCaption(int index, const std::string& caption) = 0;
  // The status colour (0x00BBGGRR): the chart's caption, the numeric display's digits, and the
  // lightning display, which is active unless the colour is grey.
  virtual void SetStatusColour(int index, int colour) = 0;
  // The one banner text that every source's status banner shows.
  virtual void SetBannerText(const std::string& text) = 0;
  // Shows the source's status banner with the banner text, its high field, very high field and
  // lightning panels hidden first; or hides it.
  virtual void ShowStatusBanner(int index, bool show) = 0;
  // Lays the display out again (a source was disabled).
  virtual void LayOutDisplay() = 0;
};

}  // namespace orvik
