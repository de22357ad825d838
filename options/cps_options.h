#pragma once

#include <QDialog>
#include <array>
#include <string_view>

#include "base/startup.h"
#include "options/option_pages.h"
#include "options/serial_port_list.h"

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace orvik {

class Monitor;
class Settings;

// What accepting the Options dialog asks of the main window's display.
class OptionsDisplay {
 public:
  virtual ~OptionsDisplay() = default;
  // Applies every enabled source's stored knob positions to its chart.
  virtual void ApplyKnobSettings() = 0;
  virtual void SetChartCaption(int index, std::string_view caption) = 0;
  virtual void LayOutDisplay() = 0;
  // Makes index the active source, as a click on its chart does.
  virtual void SelectSource(int index) = 0;
  // Shows what the settings say of the source at once: its lightning display's rings and unit,
  // its chart's setpoint lines and its numeric display's name.
  virtual void ApplySourceSettings(int index) = 0;
};

// The Options dialog, "Orvik-1 Options": a column of seven page icons beside the page shown,
// Accept and Cancel. Nothing reaches Settings before Accept; Accept copies every page into
// Settings, saves them and brings the running program in line, restarting only the sources whose
// connection or sharing changed. Alarms hold across Accept, except those of a source now reading
// another mill or switched off (Monitor::RestartChangedSources).
class CPSOptions final : public QDialog {
  Q_OBJECT

 public:
  enum Page { kGeneral, kHigh, kVeryHigh, kLightning, kDelta, kDataLogging, kDataSharing, kPageCount };
  static constexpr const char* kTitle = "Orvik-1 Options";

  struct Parts {
    Settings& settings;
    Monitor& monitor;
    OptionsDisplay& display;
    UserPrompts& prompts;
    OptionsChoosers& choosers;
    SerialPortRoots portRoots;
  };
  CPSOptions(Parts parts, QWidget* parent = nullptr);

  // Accept: the apply sequence, then the dialog closes.
  void accept() override;

  QListWidget& PageList() const { return *pageList_; }
  QWidget& PageWidget(Page page) const { return *pages_.at(page); }
  GeneralPage& General() const { return *general_; }
  AlarmPage& High() const { return *high_; }
  AlarmPage& VeryHigh() const { return *veryHigh_; }
  AlarmPage& Delta() const { return *delta_; }
  LightningPage& Lightning() const { return *lightning_; }
  DataLoggingPage& DataLogging() const { return *logging_; }
  DataSharingPage& DataSharing() const { return *sharing_; }
  QPushButton& AcceptButton() const { return *accept_; }
  QPushButton& CancelButton() const { return *cancel_; }
  // The page shown.
  Page Shown() const;

 private:
  void Apply();
  void ShowPage(int page);

  Parts parts_;
  QListWidget* pageList_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::array<OptionsPage*, kPageCount> pages_{};
  GeneralPage* general_ = nullptr;
  AlarmPage* high_ = nullptr;
  AlarmPage* veryHigh_ = nullptr;
  AlarmPage* delta_ = nullptr;
  LightningPage* lightning_ = nullptr;
  DataLoggingPage* logging_ = nullptr;
  DataSharingPage* sharing_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace orvik
