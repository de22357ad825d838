#include "display/busy_notice.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

namespace orvik {

namespace {

QFont NoticeFont(int pixels, bool bold) {
  QFont font(QStringLiteral("Verdana"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Dialog units in pixels: a quarter of the average character width across, an eighth of the
// character height down, of the application's font.
QSize DialogUnits(int across, int down) {
  const QFontMetricsF metrics(QApplication::font());
  return {static_cast<int>(std::lround(across * metrics.averageCharWidth() / 4)),
          static_cast<int>(std::lround(down * metrics.height() / 8))};
}

}  // namespace

class BusyNotice::Popup final : public QFrame {
 public:
  Popup() : QFrame(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);
    const QSize size = DialogUnits(276, 91);
    setFixedSize(size);
    auto* layout = new QVBoxLayout(this);
    const int margin = (size.width() - DialogUnits(262, 0).width()) / 2;
    layout->setContentsMargins(margin, margin, margin, margin);
    for (QLabel* line : {line1_, line2_}) {
      line->setAlignment(Qt::AlignCenter);
      layout->addWidget(line);
    }
    line1_->setFont(NoticeFont(32, true));
    line2_->setFont(NoticeFont(24, false));
  }

  void SetLines(const QString& line1, const QString& line2) {
    line1_->setText(line1);
    line2_->setText(line2);
  }

 private:
  QLabel* line1_ = new QLabel(this);
  QLabel* line2_ = new QLabel(this);
};

BusyNotice::BusyNotice(QWidget* parent) : parent_(parent) {}

BusyNotice::~BusyNotice() = default;

QWidget* BusyNotice::Window() const { return window_.get(); }

void BusyNotice::Open(const QString& line1, const QString& line2) {
  if (!window_) window_ = std::make_unique<Popup>();
  window_->SetLines(line1, line2);
  const QScreen* screen = parent_ != nullptr ? parent_->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect frame = window_->geometry();
    frame.moveCenter(screen->geometry().center());
    window_->move(frame.topLeft());
  }
  window_->show();
  window_->repaint();
}

void BusyNotice::Close() { window_.reset(); }

}  // namespace orvik
