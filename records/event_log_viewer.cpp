#include "records/event_log_viewer.h"

#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

namespace orvik {

namespace {

// The window's default size, in dialog units: a quarter of the average letter width across, an
// eighth of the font's height down.
constexpr int kDefaultWidthUnits = 485;
constexpr int kDefaultHeightUnits = 206;
// The controls around the list take this much of the height (see LayOut).
constexpr int kHeightBesideList = 65;
// Lines a notch of the mouse wheel moves.
constexpr int kWheelLines = 3;

bool AskClear(QWidget* parent) {
  return QMessageBox::question(parent, QStringLiteral("Clear Log?"),
                               QStringLiteral("Are you sure you want to clear the event log?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

EventLogViewer::EventLogViewer(EventLog& log, QWidget* parent)
    : QDialog(parent),
      pager_(log),
      list_(new QListWidget(this)),
      scroll_(new QScrollBar(Qt::Vertical, this)),
      separator_(new QFrame(this)),
      close_(new QPushButton(QStringLiteral("Close Viewer"), this)),
      refresh_(new QPushButton(QStringLiteral("Refresh"), this)),
      clear_(new QPushButton(QStringLiteral("Clear Log"), this)),
      clearQuestion_(AskClear) {
  setWindowTitle(QString::fromLatin1(kTitle));
  setModal(true);

  // The list only shows the page: no selection, no scrolling of its own, long rows cut with "…"
  // (the whole row is its tool tip). The log's columns line up in a fixed-width font.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setUniformItemSizes(true);
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  // The view moves when the thumb is let go, not while it is dragged.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setTracking(false);
  scroll_->setSingleStep(1);
  connect(scroll_, &QScrollBar::actionTriggered, this, &EventLogViewer::OnScrollAction);
  connect(scroll_, &QScrollBar::sliderMoved, this, [this](int thumb) { pager_.DragThumb(thumb); });
  connect(scroll_, &QScrollBar::sliderReleased, this, &EventLogViewer::OnThumbReleased);

  separator_->setFrameShape(QFrame::HLine);
  separator_->setFrameShadow(QFrame::Sunken);

  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  connect(refresh_, &QPushButton::clicked, this, [this] { Run(&EventLogPager::Refresh); });
  connect(clear_, &QPushButton::clicked, this, &EventLogViewer::ClearLog);

  for (QWidget* child : std::initializer_list<QWidget*>{list_, list_->viewport(), scroll_, close_, refresh_, clear_}) {
    child->installEventFilter(this);
  }
  installEventFilter(this);

  // The default size, grown when twenty rows of the list's font would not fit.
  const QFontMetrics metrics = fontMetrics();
  const double letterWidth =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
  const int rowsHeight = EventLogPager::kRows * list_->fontMetrics().lineSpacing() + 2 * list_->frameWidth() + 4;
  resize(static_cast<int>(kDefaultWidthUnits * letterWidth / 4),
         std::max(kDefaultHeightUnits * metrics.height() / 8, rowsHeight + kHeightBesideList));

  LayOut();
  pager_.Open();
  ShowPage();
}

EventLogViewer::~EventLogViewer() = default;

void EventLogViewer::LayOut() {
  const int w = width();
  const int h = height();
  scroll_->setGeometry(w - 28, 10, 18, h - kHeightBesideList);
  list_->setGeometry(10, 10, w - 38, h - kHeightBesideList);
  separator_->setGeometry(10, h - 50, w - 20, 5);
  close_->setGeometry(10, h - 40, 100, 30);
  refresh_->setGeometry(w / 2 - 50, h - 40, 100, 30);
  clear_->setGeometry(w - 110, h - 40, 100, 30);
  update();
}

void EventLogViewer::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

bool EventLogViewer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    void (EventLogPager::*command)() = nullptr;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
        command = &EventLogPager::LineUp;
        break;
      case Qt::Key_Down:
        command = &EventLogPager::LineDown;
        break;
      case Qt::Key_PageUp:
        command = &EventLogPager::PageUp;
        break;
      case Qt::Key_PageDown:
        command = &EventLogPager::PageDown;
        break;
      case Qt::Key_Home:
        command = &EventLogPager::Top;
        break;
      case Qt::Key_End:
        command = &EventLogPager::Bottom;
        break;
      default:
        break;
    }
    if (command != nullptr) {
      Run(command);
      return true;
    }
  } else if (event->type() == QEvent::Wheel && (watched == scroll_ || watched == list_->viewport())) {
    // A notch is 120; away from the user moves up.
    const int notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
    for (int i = 0; i < std::abs(notches) * kWheelLines; ++i) {
      Run(notches > 0 ? &EventLogPager::LineUp : &EventLogPager::LineDown);
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void EventLogViewer::Run(void (EventLogPager::*command)()) {
  (pager_.*command)();
  ShowPage();
}

void EventLogViewer::ShowPage() {
  list_->clear();
  for (const std::string& row : pager_.Rows()) {
    auto* item = new QListWidgetItem(QString::fromStdString(row), list_);
    item->setToolTip(item->text());
  }
  if (pager_.ScrollPageSize() > EventLogPager::kScrollMaximum) {
    scroll_->setRange(0, 0);  // the thumb covers the whole bar
  } else {
    scroll_->setRange(0, EventLogPager::kScrollMaximum);
    scroll_->setPageStep(pager_.ScrollPageSize());
  }
  scroll_->setValue(pager_.ScrollPosition());
}

void EventLogViewer::OnScrollAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      Run(&EventLogPager::LineDown);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      Run(&EventLogPager::LineUp);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      Run(&EventLogPager::PageDown);
      break;
    case QAbstractSlider::SliderPageStepSub:
      Run(&EventLogPager::PageUp);
      break;
    case QAbstractSlider::SliderToMinimum:
      Run(&EventLogPager::Top);
      break;
    case QAbstractSlider::SliderToMaximum:
      Run(&EventLogPager::Bottom);
      break;
    default:
      // A thumb let go: OnThumbReleased has moved the view and put the thumb where it belongs.
      return;
  }
  // The scroll bar would move the thumb by the action's own step after this: it goes to the view.
  scroll_->setSliderPosition(pager_.ScrollPosition());
}

void EventLogViewer::OnThumbReleased() {
  pager_.ReleaseThumb(scroll_->sliderPosition());
  ShowPage();
}

void EventLogViewer::ClearLog() {
  if (!clearQuestion_(this)) return;
  pager_.Clear();
  ShowPage();
}

}  // namespace orvik
