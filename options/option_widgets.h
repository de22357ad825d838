#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/startup.h"

class QPushButton;
class QVBoxLayout;

namespace orvik {

class SoundQueue;

// The folder and file choosers the pages open, behind one interface so that tests can answer them.
class OptionsChoosers {
 public:
  virtual ~OptionsChoosers() = default;
  // A folder chooser with the title given, which also takes a typed folder name. Nothing when the
  // user cancels; otherwise the path picked as it stands (empty or not a folder when the pick was
  // not a real folder).
  virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) = 0;
  // "Select WAV File..." listing "WAV File (*.wav)"; the full path, or empty when the user cancels.
  virtual QString ChooseWavFile(QWidget* parent) = 0;
};

// The choosers drawn with Qt.
class QtOptionsChoosers final : public OptionsChoosers {
 public:
  std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) override;
  QString ChooseWavFile(QWidget* parent) override;
};

// What every page reaches besides its own controls.
struct PageServices {
  UserPrompts& prompts;
  OptionsChoosers& choosers;
  SoundQueue& sounds;
};

// Texts as the pages store them: local 8-bit, the settings' form.
inline QString FromText(const std::string& text) { return QString::fromLocal8Bit(text); }
inline std::string ToText(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Selects the first entry of list that begins with text, letter case ignored; a text that begins
// no entry leaves the selection as it was.
void SelectFirstBeginningWith(QComboBox& list, const QString& text);

// A folder path as stored: with the separator appended unless it already ends in one.
QString WithTrailingSeparator(const QString& path);

// The edit field of a number. Each change is read at once: a readable number goes to onValue; a
// text that cannot be read is refused with the message asking for a number (a whole number for
// an integer field), and the value stays as it was. Texts that are only the start of a number
// ("", "-", "+", ".") are waited out while typing, without a message; reading the controls on
// Accept refuses them too.
class NumberField final : public QLineEdit {
 public:
  enum class Kind { Integer, Real };
  static constexpr const char* kIntegerMessage = "Please enter a whole number.";
  static constexpr const char* kRealMessage = "Please enter a number.";
  static constexpr const char* kMessageTitle = "Orvik-1 Options";

  NumberField(Kind kind, UserPrompts& prompts, QWidget* parent = nullptr);

  void Show(double value);
  // The number shown, or nothing after telling the user that the field cannot be read.
  std::optional<double> Read();
  std::function<void(double)> onValue;

 private:
  std::optional<double> Parse() const;
  void Refuse();
  Kind kind_;
  UserPrompts& prompts_;
};

// A page's title banner over a framed area; the page adds its controls to Body().
class PageFrame {
 public:
  PageFrame(QWidget& page, const QString& title);
  QVBoxLayout& Body() { return *body_; }

 private:
  QVBoxLayout* body_;
};

// A push button with a small picture: the open folder, or the green play triangle.
QPushButton* FolderButton(QWidget* parent);
QPushButton* PlayButton(QWidget* parent);

// The page list's pictures, 32 × 32, one per page in page order.
QPixmap PageIcon(int page);

}  // namespace orvik
