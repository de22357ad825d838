#include "viewer/view_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>

#include "display/busy_notice.h"
#include "display/c_strip.h"
#include "settings/registry_store.h"
#include "viewer/print_rect.h"
#include "viewer/view_placement.h"
#include "viewer/viewer_dialogs.h"

namespace orvik {

namespace view_text {
QString ProgramName() { return QStringLiteral("OrvikView"); }
QString OpenTitle() { return QStringLiteral("Open Orvik Data File..."); }
QString OpenFilter() { return QStringLiteral("Orvik-1/2 Data (*.orvik)"); }
QString FileNotFound(const QString& path) { return QStringLiteral("File not found: %1").arg(path); }
QString AboutTitle() { return QStringLiteral("About OrvikView"); }
QString AboutText() { return QStringLiteral("OrvikView Version 1.3\nElectric Field Mill Data Viewer"); }
}  // namespace view_text

QString InitialFolder(const std::string& storeFile) {
  RegistryStore store(storeFile);
  return QString::fromStdString(ViewInitialFolder(store, QDir::currentPath().toStdString()));
}

QString PathToShow(const QStringList& arguments, ViewerDialogs& dialogs, const std::string& storeFile) {
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QLatin1Char('-'))) return argument;
  }
  return dialogs.ChooseDataFile(nullptr, InitialFolder(storeFile));
}

ViewWindow::ViewWindow(ViewerDialogs& dialogs, std::string storeFile, const QString& path, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), storeFile_(std::move(storeFile)), pathToShow_(path) {
  setWindowTitle(path);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  open_ = file->addAction(QStringLiteral("&Open..."), this, &ViewWindow::OpenFile);
  print_ = file->addAction(QStringLiteral("&Print..."), this, &ViewWindow::PrintChart);
  file->addSeparator();
  exit_ = file->addAction(QStringLiteral("E&xit"), this, &ViewWindow::close);
  // The platform has no system menu to append the About entry to; it has its own menu instead.
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  about_ = help->addAction(QStringLiteral("&About OrvikView..."), this, [this] { dialogs_.ShowAbout(this); });

  RegistryStore store(storeFile_);
  const ViewPlacement placement = ReadViewPlacement(store);
  placedSize_ = QSize(placement.width, placement.height);
  normalSize_ = placedSize_;
  // An outer size: the frame, known once the window is shown, is taken off at the first paint.
  move(placement.x, placement.y);
  resize(placedSize_);

  // The chart is the client area, black and painted in one go with nothing erased beneath it;
  // clicks on it do nothing.
  chart_ = new CStrip(this);
  setCentralWidget(chart_);
  SetUpChart();
  chart_->installEventFilter(this);
}

void ViewWindow::SetUpChart() {
  chart_->ApplyScheme(ViewerScreenScheme());
  chart_->SetCapacity(static_cast<int>(LoadedDay::kMaxPoints));
  chart_->SetTimeFormats(CStrip::StandardTimeFormats());
}

bool ViewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chart_ && event->type() == QEvent::Paint && !firstPaintSeen_) {
    firstPaintSeen_ = true;
    // After this paint, so that the window is on the screen before the loading keeps it busy.
    QMetaObject::invokeMethod(this, &ViewWindow::FirstLoad, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, event);
}

void ViewWindow::FirstLoad() {
  FitFrameToPlacement();
  if (!LoadFile(pathToShow_)) {
    dialogs_.ShowMessage(this, view_text::FileNotFound(pathToShow_));
    emit FirstLoadFailed();
    return;
  }
  emit FirstLoadDone();
}

void ViewWindow::FitFrameToPlacement() {
  const QSize frame = frameGeometry().size() - size();
  if ((frame.width() > 0 || frame.height() > 0) && windowState() == Qt::WindowNoState) resize(placedSize_ - frame);
}

bool ViewWindow::LoadFile(const QString& path) {
  BusyNotice notice(this);
  notice.Open(QStringLiteral("Please Wait..."), QStringLiteral("Loading data"));
  lastLoaded_ = path;
  const bool loaded = LoadDataFile(QFile::encodeName(path).toStdString(), day_);
  if (loaded) {
    if (!day_.Points().empty()) chart_->AddPoints(0, day_.Points());
    const ValueRange range = day_.Range();
    chart_->SetValueRange(range.lower, range.upper);
    const TimeWindow window = day_.Window();
    chart_->SetTimeWindow(window.end, window.span);
  }
  notice.Close();
  // Shown at once, not at the chart's next paced redraw.
  chart_->repaint();
  return loaded;
}

void ViewWindow::OpenFile() {
  const QString path = dialogs_.ChooseDataFile(this, InitialFolder(storeFile_));
  if (path.isEmpty()) return;
  setWindowTitle(path);
  chart_->ClearPoints();
  if (!LoadFile(path)) dialogs_.ShowMessage(this, view_text::FileNotFound(path));
}

void ViewWindow::PrintChart() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QFileInfo(lastLoaded_).fileName());
  printer.setCreator(view_text::ProgramName());
  if (!dialogs_.ChoosePrinter(this, printer)) return;

  QPainter painter;
  if (!painter.begin(&printer)) return;  // the job could not start: nothing is printed
  chart_->ApplyScheme(PaperScheme());
  chart_->SetCaption(lastLoaded_);
  const PrintRect r = ChartPrintRect(printer.widthMM(), printer.heightMM());
  chart_->PrintTo(painter, r.left, r.top, r.width, r.height);
  chart_->ApplyScheme(ViewerScreenScheme());
  if (!painter.end()) printer.abort();
}

void ViewWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if ((windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) == 0) {
    normalSize_ = frameGeometry().size();
  }
}

void ViewWindow::closeEvent(QCloseEvent* event) {
  SavePlacement();
  QMainWindow::closeEvent(event);
}

void ViewWindow::SavePlacement() {
  RegistryStore store(storeFile_);
  WriteViewPlacement(store, {x(), y(), normalSize_.height(), normalSize_.width()});
}

}  // namespace orvik
