#pragma once

#include <QString>

class QPrinter;
class QWidget;

namespace orvik {

// The dialogs and boxes OrvikView shows, behind one interface so that tests can answer them.
class ViewerDialogs {
 public:
  virtual ~ViewerDialogs() = default;
  // The open dialog, starting in initialFolder (the platform's choice when empty). The chosen
  // file's path, or empty when the user cancels.
  virtual QString ChooseDataFile(QWidget* parent, const QString& initialFolder) = 0;
  // The print dialog, which sets up printer. False when the user cancels.
  virtual bool ChoosePrinter(QWidget* parent, QPrinter& printer) = 0;
  // A message box with an OK button.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // The About box.
  virtual void ShowAbout(QWidget* parent) = 0;
};

// The dialogs drawn with Qt.
class QtViewerDialogs final : public ViewerDialogs {
 public:
  QString ChooseDataFile(QWidget* parent, const QString& initialFolder) override;
  bool ChoosePrinter(QWidget* parent, QPrinter& printer) override;
  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowAbout(QWidget* parent) override;
};

}  // namespace orvik
