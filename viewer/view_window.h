#pragma once

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "viewer/view_chart.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;

namespace orvik {

class CStrip;
class ViewerDialogs;

// The viewer's own texts.
namespace view_text {
QString ProgramName();                      // "OrvikView"
QString OpenTitle();                        // "Open Orvik Data File..."
QString OpenFilter();                       // "Orvik-1/2 Data (*.orvik)"
QString FileNotFound(const QString& path);  // "File not found: %s"
QString IsAFolder(const QString& path);     // "%s is a folder, not a data file"
QString NoReadings(const QString& path);    // "no readings in %s"
QString TooManyFiles(const QString& path);  // "%s is not shown: at most 8 files are shown together"
QString AboutTitle();                       // "About OrvikView"
QString AboutText();                        // "OrvikView Version 1.3" over "Electric Field Mill Data Viewer"
}  // namespace view_text

// The open dialog's first folder, from the store file (see ViewInitialFolder).
QString InitialFolder(const std::string& storeFile);

// The files to show at start-up: the arguments that are no options (options start with "-"), or
// else the one chosen in the open dialog; empty when the user cancels it, and the program then
// ends without a window. arguments leave out the program's name.
QStringList PathsToShow(const QStringList& arguments, ViewerDialogs& dialogs, const std::string& storeFile);

// OrvikView's window: the chart filling the client area under a File menu (Open, Add, recent
// files, Print, Exit), a View menu (zoom, pan, whole day, fitted values, marks) and a Help menu
// (About), over a status bar with the loading notes, the marks and the reading under the mouse.
// It is placed where the store says, loads its files at its first paint, and writes its
// placement back when it closes. Files dropped on it are added to those shown.
//
// On the chart: the wheel zooms about the mouse, a drag pans, a click marks the nearest reading
// (two marks, and their difference, are kept), and hovering shows the nearest reading or the
// text of an event marker.
class ViewWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // storeFile is the settings store of the placement, the recent files and the open dialog's
  // folder; paths the files to show.
  ViewWindow(ViewerDialogs& dialogs, std::string storeFile, QStringList paths, QWidget* parent = nullptr);
  ViewWindow(ViewerDialogs& dialogs, std::string storeFile, const QString& path, QWidget* parent = nullptr)
      : ViewWindow(dialogs, std::move(storeFile), QStringList{path}, parent) {}
  ~ViewWindow() override;

  // Loads one file on top of those shown, under a busy notice. False when it cannot be shown
  // (missing, unreadable, a folder, one too many), after a message saying so. A file without a
  // reading is shown (empty) after a message; lines that could not be read and a cut at 172,800
  // lines are noted in the status bar. The path becomes the one loaded last, the printed caption.
  bool LoadFile(const QString& path);
  // Replaces the files shown by these; true when any could be shown.
  bool OpenFiles(const QStringList& paths);
  // Adds these to the files shown; true when any could be.
  bool AddFiles(const QStringList& paths);
  // File → Open: a file chosen in the open dialog replaces the chart's content and names the
  // window; one that cannot be opened leaves the chart empty, after a message.
  void OpenFile();
  // File → Add: a file chosen in the open dialog is overlaid on those shown.
  void AddFile();
  // Files dropped on the window: the local files among the mime data's URLs are added to those
  // shown. False when there are none.
  bool DropFiles(const QMimeData& mime);
  // File → Print: the chart on one page, black on white, in the middle 80 % of the page.
  void PrintChart();
  // File → Storm Report: the storm report of the files shown, printed on the printer chosen. The
  // alarms are those of the event log in a file's folder, or replayed when there is none.
  void PrintStormReport();

  CStrip& Chart() { return *chart_; }
  ViewChart& View() { return *view_; }
  const QString& LastLoaded() const;
  // The status bar's texts: loading notes, the marks, and the reading or event under the mouse.
  QString NoteText() const;
  QString MarksText() const;
  QString ReadoutText() const;
  QAction* OpenAction() const { return open_; }
  QAction* AddAction() const { return add_; }
  QMenu* RecentMenu() const { return recent_; }
  QAction* PrintAction() const { return print_; }
  QAction* StormReportAction() const { return stormReport_; }
  QAction* ExitAction() const { return exit_; }
  QAction* AboutAction() const { return about_; }
  QAction* ZoomInAction() const { return zoomIn_; }
  QAction* ZoomOutAction() const { return zoomOut_; }
  QAction* PanLeftAction() const { return panLeft_; }
  QAction* PanRightAction() const { return panRight_; }
  QAction* WholeDayAction() const { return wholeDay_; }
  QAction* FitValuesAction() const { return fitValues_; }
  QAction* ClearMarksAction() const { return clearMarks_; }

 signals:
  // No file given at start-up could be loaded; the messages have been shown and the program
  // must end.
  void FirstLoadFailed();
  // The files given at start-up have been loaded.
  void FirstLoadDone();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenus();
  void FirstLoad();
  void FitFrameToPlacement();
  void SavePlacement();
  void SetTitle();
  void RememberRecent(const QString& path);
  void FillRecentMenu();
  void ChartMouse(QEvent* event);
  void ShowMarks();

  ViewerDialogs& dialogs_;
  const std::string storeFile_;
  const QStringList pathsToShow_;
  // The outer size read from the store, and that of the window the last time it was neither
  // maximised nor minimised.
  QSize placedSize_;
  QSize normalSize_;
  bool firstPaintSeen_ = false;
  CStrip* chart_ = nullptr;
  std::unique_ptr<ViewChart> view_;
  QLabel* note_ = nullptr;
  QLabel* marks_ = nullptr;
  QLabel* readout_ = nullptr;
  QStringList notes_;
  // A left-button press on the chart: where, and the window shown then; a drag pans from it.
  std::optional<QPointF> pressedAt_;
  TimeWindow pressedWindow_;
  bool dragging_ = false;
  QAction* open_ = nullptr;
  QAction* add_ = nullptr;
  QMenu* recent_ = nullptr;
  QAction* print_ = nullptr;
  QAction* stormReport_ = nullptr;
  QAction* exit_ = nullptr;
  QAction* about_ = nullptr;
  QAction* zoomIn_ = nullptr;
  QAction* zoomOut_ = nullptr;
  QAction* panLeft_ = nullptr;
  QAction* panRight_ = nullptr;
  QAction* wholeDay_ = nullptr;
  QAction* fitValues_ = nullptr;
  QAction* clearMarks_ = nullptr;
};

}  // namespace orvik
