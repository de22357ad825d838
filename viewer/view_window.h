#pragma once

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <string>

#include "viewer/day_loader.h"

class QAction;

namespace orvik {

class CStrip;
class ViewerDialogs;

// The viewer's own texts.
namespace view_text {
QString ProgramName();                      // "OrvikView"
QString OpenTitle();                        // "Open Orvik Data File..."
QString OpenFilter();                       // "Orvik-1/2 Data (*.orvik)"
QString FileNotFound(const QString& path);  // "File not found: %s"
QString AboutTitle();                       // "About OrvikView"
QString AboutText();                        // "OrvikView Version 1.3" over "Electric Field Mill Data Viewer"
}  // namespace view_text

// The open dialog's first folder, from the store file (see ViewInitialFolder).
QString InitialFolder(const std::string& storeFile);

// The file to show at start-up: the first argument that is no option (options start with "-"),
// or else the one chosen in the open dialog; empty when the user cancels it, and the program then
// ends without a window. arguments leave out the program's name.
QString PathToShow(const QStringList& arguments, ViewerDialogs& dialogs, const std::string& storeFile);

// OrvikView's window: one strip chart filling the client area, under a File menu (Open, Print,
// Exit) and a Help menu (About). It is placed where the store says, loads its file at its first
// paint, and writes its placement back when it closes.
class ViewWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // storeFile is the settings store of the placement and of the open dialog's folder; path the
  // file to show.
  ViewWindow(ViewerDialogs& dialogs, std::string storeFile, const QString& path, QWidget* parent = nullptr);

  // Loads the file into the chart under a busy notice: its points, the value range and the day
  // window. False when the file cannot be opened; the chart then keeps what it had. Either way
  // the path becomes the one loaded last, the printed caption.
  bool LoadFile(const QString& path);
  // File → Open: a file chosen in the open dialog replaces the chart's content and names the
  // window; one that cannot be opened leaves the chart empty, after a message.
  void OpenFile();
  // File → Print: the chart on one page, black on white, in the middle 80 % of the page.
  void PrintChart();

  CStrip& Chart() { return *chart_; }
  const QString& LastLoaded() const { return lastLoaded_; }
  QAction* OpenAction() const { return open_; }
  QAction* PrintAction() const { return print_; }
  QAction* ExitAction() const { return exit_; }
  QAction* AboutAction() const { return about_; }

 signals:
  // The file given at start-up could not be loaded; the message has been shown and the program
  // must end.
  void FirstLoadFailed();
  // The file given at start-up has been loaded.
  void FirstLoadDone();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetUpChart();
  void FirstLoad();
  void FitFrameToPlacement();
  void SavePlacement();

  ViewerDialogs& dialogs_;
  const std::string storeFile_;
  const QString pathToShow_;
  QString lastLoaded_;
  // The outer size read from the store, and that of the window the last time it was neither
  // maximised nor minimised.
  QSize placedSize_;
  QSize normalSize_;
  bool firstPaintSeen_ = false;
  CStrip* chart_ = nullptr;
  QAction* open_ = nullptr;
  QAction* print_ = nullptr;
  QAction* exit_ = nullptr;
  QAction* about_ = nullptr;
  LoadedDay day_;
};

}  // namespace orvik
