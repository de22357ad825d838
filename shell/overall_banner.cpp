#include "shell/overall_banner.h"

#include <QFontMetrics>
#include <algorithm>

#include "display/c_percent.h"
#include "display/widget_support.h"

namespace orvik {

OverallBanner::OverallBanner(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setAutoFillBackground(true);
  Show({});
}

int OverallBanner::HeightFor(int height) { return std::clamp(height / 14, 24, 72); }

void OverallBanner::Show(const OverallStatus& overall) {
  const StatusColour colour = overall.Colour();
  if (colour != colour_) {
    colour_ = colour;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ToQColor(WordsOf(colour).rgb));
    // Black reads best on the bright status colours, white on grey.
    colours.setColor(QPalette::WindowText, colour == StatusColour::Grey ? Qt::white : Qt::black);
    setPalette(colours);
  }
  const QString line = QString::fromStdString(overall.Text());
  if (line == text()) return;
  setText(line);
  FitText();
}

void OverallBanner::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  FitText();
}

void OverallBanner::FitText() {
  QFont face = CPercent::PanelFace();
  const int room = width() - height();
  int pixels = std::max(height() * 3 / 5, 8);
  face.setPixelSize(pixels);
  while (pixels > 8 && QFontMetrics(face).horizontalAdvance(text()) > room) face.setPixelSize(--pixels);
  setFont(face);
}

BannerFrame::BannerFrame(QWidget* parent) : QWidget(parent), banner_(new OverallBanner(this)) {}

void BannerFrame::SetContent(QWidget* content) {
  content_ = content;
  content_->setParent(this);
  content_->show();
}

void BannerFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int bannerHeight = OverallBanner::HeightFor(height());
  banner_->setGeometry(0, 0, width(), bannerHeight);
  if (content_ != nullptr) content_->setGeometry(0, bannerHeight, width(), height() - bannerHeight);
}

}  // namespace orvik
