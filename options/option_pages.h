#pragma once

#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "options/option_widgets.h"
#include "settings/settings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace orvik {

// One page of the Options dialog. It keeps its own copy of every source's settings, filled from
// Settings when it is built; Cancel throws the copies away, Accept reads the controls and copies
// the page's own group into Settings.
class OptionsPage : public QWidget {
 public:
  explicit OptionsPage(const Settings& settings, QWidget* parent = nullptr);

  // Reads the shown source's fields into the copies; false, after telling the user, at the first
  // field that cannot be read (that field and the later ones keep their values).
  virtual bool ReadControls() = 0;
  // Copies the page's values into settings.
  virtual void CopyInto(Settings& settings) const = 0;

  // The page's values of source index as edited.
  const DataSourceSettings& Edited(int index) const { return copies_.at(static_cast<std::size_t>(index)); }

 protected:
  const DataSourceSettings& Copy(int index) const { return Edited(index); }
  // Enter and Esc do nothing while the focus is on one of the page's controls.
  void keyPressEvent(QKeyEvent* event) override;
  DataSourceSettings& Copy(int index) { return copies_.at(static_cast<std::size_t>(index)); }

  std::array<DataSourceSettings, kMaxDataSources> copies_;
};

// How many sources there are and, for each, its name, whether it is read and how it is reached.
class GeneralPage final : public OptionsPage {
 public:
  static constexpr int kMaxCount = 4;

  // ports: the serial port list; usbSerialNumbers: the interfaces found at start-up.
  GeneralPage(const Settings& settings, PageServices services, const std::vector<std::string>& ports,
              const std::vector<std::string>& usbSerialNumbers, QWidget* parent = nullptr);

  bool ReadControls() override;
  void CopyInto(Settings& settings) const override;

  // The count and names as edited; other pages read them (after ReadControls) when shown.
  int Count() const { return count_; }
  QString Name(int index) const { return FromText(Copy(index).dataSourceName); }
  std::vector<QString> Names() const;

  // The controls, for the tests that drive them.
  QSpinBox& CountSpin() const;
  QLabel& CountLimit() const { return *limit_; }
  QComboBox& Selector() const { return *selector_; }
  QLineEdit& NameField() const { return *name_; }
  QCheckBox& Enabled() const { return *enabled_; }
  QComboBox& Point() const { return *point_; }
  QComboBox& ComPort() const { return *comPort_; }
  QLineEdit& Network() const { return *network_; }
  NumberField& Port() const { return *port_; }
  QComboBox& SerialNumber() const { return *serialNumber_; }

 private:
  class Spin;
  void ShowSource(int index);
  void SwitchByPoint();
  void Step(int steps);
  void RefillSelector();

  PageServices services_;
  int count_ = 1;
  int shown_ = 0;  // the source shown in the detail controls
  Spin* spin_ = nullptr;
  QLabel* limit_ = nullptr;
  QComboBox* selector_ = nullptr;
  QLineEdit* name_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QComboBox* point_ = nullptr;
  QComboBox* comPort_ = nullptr;
  QLineEdit* network_ = nullptr;
  NumberField* port_ = nullptr;
  QComboBox* serialNumber_ = nullptr;
};

// The "Field Mill:" list every other page shows one source at a time with; filled from the General
// page's names each time the page is shown.
class SourcePage : public OptionsPage {
 public:
  SourcePage(const Settings& settings, GeneralPage& general, QWidget* parent = nullptr);

  QComboBox& SourceList() const { return *sourceList_; }
  int Current() const { return current_; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Shows source current_ in the controls.
  virtual void ShowCurrent() = 0;
  // Where the page's "Field Mill:" list goes.
  QComboBox* MakeSourceList(QWidget* parent);
  // The General page's names of its current count, in the list.
  void RefillSourceList();

  // Whether the page has been shown, which fills its controls; until then there is nothing to read.
  bool Filled() const { return filled_; }

  GeneralPage& general_;
  int current_ = 0;

 private:
  QComboBox* sourceList_ = nullptr;
  bool filled_ = false;
};

// A sound file row: "WAV File" check box (or the row's name), path field, browse and play buttons.
struct SoundRow {
  QCheckBox* enable = nullptr;
  QLineEdit* path = nullptr;
  QPushButton* browse = nullptr;
  QPushButton* play = nullptr;
};

// The High, Very High and Delta pages: one alarm group of every source.
class AlarmPage final : public SourcePage {
 public:
  enum class Group { High, VeryHigh, Delta };

  AlarmPage(Group group, const Settings& settings, GeneralPage& general, PageServices services,
            QWidget* parent = nullptr);

  bool ReadControls() override;
  void CopyInto(Settings& settings) const override;

  QCheckBox& Enable() const { return *enable_; }
  NumberField& Setpoint() const { return *setpoint_; }
  NumberField* Interval() const { return interval_; }  // the Delta page only
  NumberField& Delay() const { return *delay_; }
  NumberField& Duration() const { return *duration_; }
  NumberField& RepeatInterval() const { return *repeat_; }
  const SoundRow& Sound() const { return sound_; }
  // How the shown values that are 0 or less act; empty when none is.
  QLabel& EffectNote() const { return *note_; }

 protected:
  void ShowCurrent() override;

 private:
  struct Fields;
  const Fields& F() const;
  void UpdateNote();

  Group group_;
  PageServices services_;
  QCheckBox* enable_ = nullptr;
  NumberField* setpoint_ = nullptr;
  NumberField* interval_ = nullptr;
  NumberField* delay_ = nullptr;
  NumberField* duration_ = nullptr;
  NumberField* repeat_ = nullptr;
  SoundRow sound_;
  QLabel* note_ = nullptr;
};

// The lightning alarm of every source: duration, its four sounds, the range rings and their unit.
// The coincidence detector's "CD Mode" and "CD Com Port" are kept as they are, with no control.
class LightningPage final : public SourcePage {
 public:
  static constexpr const char* kDistanceFirst = "LightningDetectedAt.wav";

  LightningPage(const Settings& settings, GeneralPage& general, PageServices services, QWidget* parent = nullptr);

  bool ReadControls() override;
  void CopyInto(Settings& settings) const override;

  QCheckBox& Enable() const { return *enable_; }
  NumberField& Duration() const { return *duration_; }
  NumberField& RepeatInterval() const { return *repeat_; }
  const SoundRow& OnActivation() const { return onActivation_; }
  const SoundRow& Distance() const { return distance_; }
  const SoundRow& Repeat() const { return repeatRow_; }
  const SoundRow& AllClear() const { return allClear_; }
  QLabel& Rings() const { return *rings_; }
  QPushButton& AddRing() const { return *addRing_; }
  QPushButton& RemoveRing() const { return *removeRing_; }
  QRadioButton& Miles() const { return *miles_; }
  QRadioButton& Kilometers() const { return *kilometers_; }
  QLabel& EffectNote() const { return *note_; }

 protected:
  void ShowCurrent() override;

 private:
  void EditRings(bool add);
  void TestDistance();
  void UpdateNote();

  PageServices services_;
  QCheckBox* enable_ = nullptr;
  NumberField* duration_ = nullptr;
  NumberField* repeat_ = nullptr;
  SoundRow onActivation_;
  SoundRow distance_;
  SoundRow repeatRow_;
  SoundRow allClear_;
  QLabel* rings_ = nullptr;
  QPushButton* addRing_ = nullptr;
  QPushButton* removeRing_ = nullptr;
  QRadioButton* miles_ = nullptr;
  QRadioButton* kilometers_ = nullptr;
  QLabel* note_ = nullptr;
};

// Whether, where and in which resolution each source's readings are recorded.
class DataLoggingPage final : public SourcePage {
 public:
  DataLoggingPage(const Settings& settings, GeneralPage& general, PageServices services, QWidget* parent = nullptr);

  bool ReadControls() override { return true; }
  void CopyInto(Settings& settings) const override;

  QCheckBox& Enable() const { return *enable_; }
  QCheckBox& HighResolution() const { return *highResolution_; }
  QLineEdit& Location() const { return *location_; }
  QPushButton& Browse() const { return *browse_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void ShowCurrent() override;

 private:
  PageServices services_;
  QCheckBox* enable_ = nullptr;
  QCheckBox* highResolution_ = nullptr;
  QLineEdit* location_ = nullptr;
  QPushButton* browse_ = nullptr;
};

// Whether and on which port each source's sentences are served.
class DataSharingPage final : public SourcePage {
 public:
  DataSharingPage(const Settings& settings, GeneralPage& general, PageServices services, QWidget* parent = nullptr);

  bool ReadControls() override;
  // "Data Sharing Port" of every source; "Data Sharing Enabled" of the sources below settings'
  // (new) count, 0 for the others.
  void CopyInto(Settings& settings) const override;

  QCheckBox& Enable() const { return *enable_; }
  QLabel& PortLabel() const { return *portLabel_; }
  NumberField& Port() const { return *port_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void ShowCurrent() override;

 private:
  QCheckBox* enable_ = nullptr;
  QLabel* portLabel_ = nullptr;
  NumberField* port_ = nullptr;
};

}  // namespace orvik
