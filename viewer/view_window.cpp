#include "viewer/view_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QResizeEvent>
#include <QStatusBar>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

#include "display/busy_notice.h"
#include "display/c_strip.h"
#include "records/event_log.h"
#include "settings/registry_store.h"
#include "viewer/storm_report.h"
#include "viewer/view_placement.h"
#include "viewer/viewer_dialogs.h"

namespace orvik {

namespace view_text {
QString ProgramName() { return QStringLiteral("OrvikView"); }
QString OpenTitle() { return QStringLiteral("Open Orvik Data File..."); }
QString OpenFilter() { return QStringLiteral("Orvik-1/2 Data (*.orvik)"); }
QString FileNotFound(const QString& path) { return QStringLiteral("File not found: %1").arg(path); }
QString IsAFolder(const QString& path) { return QStringLiteral("%1 is a folder, not a data file").arg(path); }
QString NoReadings(const QString& path) { return QStringLiteral("no readings in %1").arg(path); }
QString TooManyFiles(const QString& path) {
  return QStringLiteral("%1 is not shown: at most %2 files are shown together").arg(path).arg(ViewChart::kMaxFiles);
}
QString AboutTitle() { return QStringLiteral("About OrvikView"); }
QString AboutText() { return QStringLiteral("OrvikView Version 1.3\nElectric Field Mill Data Viewer"); }
}  // namespace view_text

QString InitialFolder(const std::string& storeFile) {
  RegistryStore store(storeFile);
  return QString::fromStdString(ViewInitialFolder(store, QDir::currentPath().toStdString()));
}

QStringList PathsToShow(const QStringList& arguments, ViewerDialogs& dialogs, const std::string& storeFile) {
  QStringList paths;
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QLatin1Char('-'))) paths << argument;
  }
  if (!paths.isEmpty()) return paths;
  const QString chosen = dialogs.ChooseDataFile(nullptr, InitialFolder(storeFile));
  return chosen.isEmpty() ? QStringList{} : QStringList{chosen};
}

namespace {

// A pan by the keyboard moves a quarter of what is shown; a zoom step halves or doubles it; one
// notch of the wheel zooms by a fifth.
constexpr double kPanShare = 0.25;
constexpr double kZoomStep = 2;
constexpr double kWheelZoom = 0.8;
// A press that moves further than this, in pixels, is a drag, not a click.
constexpr double kDragStart = 3;

}  // namespace

ViewWindow::ViewWindow(ViewerDialogs& dialogs, std::string storeFile, QStringList paths, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), storeFile_(std::move(storeFile)), pathsToShow_(std::move(paths)) {
  BuildMenus();

  RegistryStore store(storeFile_);
  const ViewPlacement placement = ReadViewPlacement(store);
  placedSize_ = QSize(placement.width, placement.height);
  normalSize_ = placedSize_;
  // An outer size: the frame, known once the window is shown, is taken off at the first paint.
  move(placement.x, placement.y);
  resize(placedSize_);

  // The chart is the client area, black and painted in one go with nothing erased beneath it.
  chart_ = new CStrip(this);
  setCentralWidget(chart_);
  view_ = std::make_unique<ViewChart>(*chart_);
  chart_->installEventFilter(this);
  chart_->setMouseTracking(true);
  chart_->setFocusPolicy(Qt::StrongFocus);

  note_ = new QLabel(this);
  marks_ = new QLabel(this);
  readout_ = new QLabel(this);
  statusBar()->addWidget(note_, 1);
  statusBar()->addPermanentWidget(marks_);
  statusBar()->addPermanentWidget(readout_);
  setAcceptDrops(true);
  SetTitle();
  FillRecentMenu();
}

ViewWindow::~ViewWindow() {
  chart_->removeEventFilter(this);
  view_.reset();
}

void ViewWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  open_ = file->addAction(QStringLiteral("&Open..."), this, &ViewWindow::OpenFile);
  add_ = file->addAction(QStringLiteral("&Add File..."), this, &ViewWindow::AddFile);
  recent_ = file->addMenu(QStringLiteral("Open &Recent"));
  print_ = file->addAction(QStringLiteral("&Print..."), this, &ViewWindow::PrintChart);
  stormReport_ = file->addAction(QStringLiteral("&Storm Report..."), this, &ViewWindow::PrintStormReport);
  file->addSeparator();
  exit_ = file->addAction(QStringLiteral("E&xit"), this, &ViewWindow::close);

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  const auto centre = [this] {
    const TimeWindow shown = view_->Shown();
    return shown.end - (shown.span / 2);
  };
  zoomIn_ = view->addAction(QStringLiteral("Zoom &In"), this, [this, centre] { view_->Zoom(1 / kZoomStep, centre()); });
  zoomIn_->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence::ZoomIn});
  zoomOut_ = view->addAction(QStringLiteral("Zoom &Out"), this, [this, centre] { view_->Zoom(kZoomStep, centre()); });
  zoomOut_->setShortcuts({QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut});
  panLeft_ =
      view->addAction(QStringLiteral("Pan &Left"), this, [this] { view_->Pan(-kPanShare * view_->Shown().span); });
  panLeft_->setShortcut(Qt::Key_Left);
  panRight_ =
      view->addAction(QStringLiteral("Pan &Right"), this, [this] { view_->Pan(kPanShare * view_->Shown().span); });
  panRight_->setShortcut(Qt::Key_Right);
  wholeDay_ = view->addAction(QStringLiteral("&Whole Day"), this, [this] { view_->ShowWhole(); });
  wholeDay_->setShortcut(Qt::Key_Home);
  view->addSeparator();
  fitValues_ = view->addAction(QStringLiteral("&Fit Values to View"));
  fitValues_->setCheckable(true);
  fitValues_->setShortcut(Qt::Key_F);
  connect(fitValues_, &QAction::toggled, this, [this](bool on) { view_->SetFitValues(on); });
  clearMarks_ = view->addAction(QStringLiteral("&Clear Marks"), this, [this] {
    view_->ClearMarks();
    ShowMarks();
  });
  clearMarks_->setShortcut(Qt::Key_Escape);

  // The platform has no system menu to append the About entry to; it has its own menu instead.
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  about_ = help->addAction(QStringLiteral("&About OrvikView..."), this, [this] { dialogs_.ShowAbout(this); });
}

const QString& ViewWindow::LastLoaded() const { return view_->LastLoaded(); }
QString ViewWindow::NoteText() const { return note_->text(); }
QString ViewWindow::MarksText() const { return marks_->text(); }
QString ViewWindow::ReadoutText() const { return readout_->text(); }

bool ViewWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chart_) {
    if (event->type() == QEvent::Paint && !firstPaintSeen_) {
      firstPaintSeen_ = true;
      // After this paint, so that the window is on the screen before the loading keeps it busy.
      QMetaObject::invokeMethod(this, &ViewWindow::FirstLoad, Qt::QueuedConnection);
    }
    ChartMouse(event);
  }
  return QMainWindow::eventFilter(watched, event);
}

void ViewWindow::ChartMouse(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return;
      pressedAt_ = mouse->position();
      pressedWindow_ = view_->Shown();
      dragging_ = false;
      return;
    }
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      const QPointF at = mouse->position();
      if (pressedAt_ && (mouse->buttons() & Qt::LeftButton) != 0) {
        dragging_ = dragging_ || std::fabs(at.x() - pressedAt_->x()) > kDragStart;
        if (dragging_) {
          // The time under the press stays under the mouse.
          const double moved = view_->TimeAt(at.x()) - view_->TimeAt(pressedAt_->x());
          view_->Show({pressedWindow_.end - moved, pressedWindow_.span});
        }
        return;
      }
      if (const EventMarker* marker = view_->MarkerAt(at)) {
        view_->SetHover(std::nullopt);
        const QString text = QString::fromLatin1(marker->text);
        readout_->setText(text);
        QToolTip::showText(mouse->globalPosition().toPoint(), text, chart_);
        return;
      }
      QToolTip::hideText();
      const std::optional<PickedReading> reading = view_->ReadingAt(at);
      view_->SetHover(reading);
      readout_->setText(reading ? view_->ReadingText(*reading) : QString());
      return;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return;
      if (pressedAt_ && !dragging_) {
        if (const std::optional<PickedReading> reading = view_->ReadingAt(mouse->position())) {
          view_->Mark(*reading);
          ShowMarks();
        }
      }
      pressedAt_.reset();
      dragging_ = false;
      return;
    }
    case QEvent::Wheel: {
      const auto* wheel = static_cast<QWheelEvent*>(event);
      const double notches = wheel->angleDelta().y() / 120.0;
      if (notches != 0) view_->Zoom(std::pow(kWheelZoom, notches), view_->TimeAt(wheel->position().x()));
      return;
    }
    case QEvent::Leave:
      view_->SetHover(std::nullopt);
      readout_->clear();
      return;
    default:
      return;
  }
}

void ViewWindow::ShowMarks() { marks_->setText(view_->MarksText()); }

void ViewWindow::FirstLoad() {
  FitFrameToPlacement();
  if (!AddFiles(pathsToShow_)) {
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
  const FileLoad load = view_->Add(path);
  notice.Close();
  // Shown at once, not at the chart's next paced redraw.
  chart_->repaint();

  const QString name = QFileInfo(path).fileName();
  switch (load.outcome) {
    case FileLoad::Outcome::kCannotOpen:
      dialogs_.ShowMessage(this, view_text::FileNotFound(path));
      return false;
    case FileLoad::Outcome::kFolder:
      dialogs_.ShowMessage(this, view_text::IsAFolder(path));
      return false;
    case FileLoad::Outcome::kTooMany:
      dialogs_.ShowMessage(this, view_text::TooManyFiles(path));
      return false;
    case FileLoad::Outcome::kLoaded:
      break;
  }
  RememberRecent(path);
  if (load.readings == 0) dialogs_.ShowMessage(this, view_text::NoReadings(path));
  if (load.unreadable > 0) {
    notes_ << (load.unreadable == 1 ? QStringLiteral("%1: 1 line could not be read").arg(name)
                                    : QStringLiteral("%1: %2 lines could not be read").arg(name).arg(load.unreadable));
  }
  if (load.cut) notes_ << QStringLiteral("%1: only the first 172,800 lines are shown").arg(name);
  note_->setText(notes_.join(QStringLiteral("; ")));
  return true;
}

bool ViewWindow::AddFiles(const QStringList& paths) {
  bool any = false;
  for (const QString& path : paths) any = LoadFile(path) || any;
  SetTitle();
  return any;
}

bool ViewWindow::OpenFiles(const QStringList& paths) {
  view_->Clear();
  notes_.clear();
  note_->clear();
  ShowMarks();
  return AddFiles(paths);
}

void ViewWindow::OpenFile() {
  const QString path = dialogs_.ChooseDataFile(this, InitialFolder(storeFile_));
  if (path.isEmpty()) return;
  OpenFiles({path});
  // The window is named for the file chosen, shown or not.
  if (view_->FileCount() == 0) setWindowTitle(path);
}

void ViewWindow::AddFile() {
  const QString path = dialogs_.ChooseDataFile(this, InitialFolder(storeFile_));
  if (!path.isEmpty()) AddFiles({path});
}

void ViewWindow::SetTitle() {
  const std::size_t n = view_->FileCount();
  if (n == 0) {
    setWindowTitle(pathsToShow_.value(0));
  } else if (n == 1) {
    setWindowTitle(view_->Path(0));
  } else {
    setWindowTitle(QStringLiteral("%1 and %2 more").arg(view_->Path(0)).arg(n - 1));
  }
}

void ViewWindow::RememberRecent(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  RegistryStore store(storeFile_);
  WriteRecentFiles(store, WithRecentFile(ReadRecentFiles(store), QFile::encodeName(absolute).toStdString()));
  FillRecentMenu();
}

void ViewWindow::FillRecentMenu() {
  recent_->clear();
  RegistryStore store(storeFile_);
  int n = 0;
  for (const std::string& file : ReadRecentFiles(store)) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(file));
    recent_->addAction(QStringLiteral("&%1 %2").arg(++n).arg(path), this, [this, path] { OpenFiles({path}); });
  }
  recent_->setEnabled(n > 0);
}

void ViewWindow::PrintChart() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QFileInfo(LastLoaded()).fileName());
  printer.setCreator(view_text::ProgramName());
  if (!dialogs_.ChoosePrinter(this, printer)) return;
  // A page that cannot be started prints nothing; one that cannot be ended abandons the job.
  if (!view_->PrintOn(printer)) printer.abort();
}

void ViewWindow::PrintStormReport() {
  if (view_->FileCount() == 0) return;
  StormReport report(storeFile_);
  for (std::size_t i = 0; i < view_->FileCount(); ++i) {
    const QFileInfo file(view_->Path(i));
    const QString log = file.dir().filePath(QString::fromLatin1(kEventLogFileName));
    QString error;
    if (!report.Add(file.filePath(), QFileInfo(log).isFile() ? log : QString(), error)) {
      dialogs_.ShowMessage(this, error);
      return;
    }
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QStringLiteral("Storm report"));
  printer.setCreator(view_text::ProgramName());
  if (!dialogs_.ChoosePrinter(this, printer)) return;
  if (!report.Print(printer)) printer.abort();
}

void ViewWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    event->acceptProposedAction();
  }
}

void ViewWindow::dropEvent(QDropEvent* event) {
  if (DropFiles(*event->mimeData())) event->acceptProposedAction();
}

bool ViewWindow::DropFiles(const QMimeData& mime) {
  QStringList paths;
  for (const QUrl& url : mime.urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty()) return false;
  AddFiles(paths);
  return true;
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
