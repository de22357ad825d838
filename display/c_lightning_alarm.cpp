#include "display/c_lightning_alarm.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "display/named_colours.h"

namespace orvik {

namespace {

QString DistanceText(double distance) { return QString::number(distance, 'g', 6); }

// An indicator lamp: a rounded box with its name, filled with its colour when lit.
void DrawLamp(QPainter& painter, const QRectF& box, const QString& name, bool lit, const QColor& colour,
              const QColor& dark) {
  painter.setPen(QPen(lit ? colour : dark, std::max(1.0, box.height() / 12)));
  painter.setBrush(lit ? colour : QColor(Qt::black));
  painter.drawRoundedRect(box, box.height() / 4, box.height() / 4);
  painter.setPen(lit ? QColor(Qt::black) : dark);
  painter.drawText(box, Qt::AlignCenter, name);
}

}  // namespace

CLightningAlarm::CLightningAlarm(QWidget* parent) : QWidget(parent), calls_(this), pacer_(this) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int CLightningAlarm::SetRings(std::span<const double> distances) {
  std::vector<double> rings;
  for (const double d : distances) {
    if (static_cast<int>(rings.size()) == kMaxRings) break;
    if (std::isfinite(d) && d >= 0) rings.push_back(d);
  }
  const int count = static_cast<int>(rings.size());
  calls_.Run([this, rings = std::move(rings)] {
    std::vector<bool> lit(rings.size(), false);
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const int old = RingIndex(rings[i]);
      lit[i] = old >= 0 && lit_[static_cast<std::size_t>(old)];
    }
    rings_ = rings;
    lit_ = std::move(lit);
    Changed();
  });
  return count;
}

void CLightningAlarm::SetUnitText(const QString& text) { SetThrough(calls_, pacer_, unit_, text); }

void CLightningAlarm::SetRing(bool on, double distance) {
  calls_.Run([this, on, distance] {
    const int i = RingIndex(distance);
    if (i < 0) return;
    lit_[static_cast<std::size_t>(i)] = on;
    Changed();
  });
}

void CLightningAlarm::SetHighFieldIndicator(bool on) { SetThrough(calls_, pacer_, highField_, on); }

void CLightningAlarm::SetVeryHighFieldIndicator(bool on) { SetThrough(calls_, pacer_, veryHighField_, on); }

void CLightningAlarm::SetActive(bool on) { SetThrough(calls_, pacer_, active_, on); }

int CLightningAlarm::RingIndex(double distance) const {
  for (std::size_t i = 0; i < rings_.size(); ++i) {
    if (std::fabs(rings_[i] - distance) <= 1e-9 * std::max(1.0, std::fabs(distance))) return static_cast<int>(i);
  }
  return -1;
}

bool CLightningAlarm::IsRingLit(double distance) const {
  const int i = RingIndex(distance);
  return i >= 0 && lit_[static_cast<std::size_t>(i)];
}

void CLightningAlarm::paintEvent(QPaintEvent* /*event*/) {
  calls_.Drain();
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  pacer_.Painted();
  if (width() < 4 || height() < 4) return;
  painter.setRenderHint(QPainter::Antialiasing, true);

  const QColor grey = ToQColor(colours::kGrey);
  const QColor dark = ToQColor(0x404040);
  const QColor strike = active_ ? ToQColor(colours::kMagenta) : ToQColor(colours::kLightGrey);
  const QColor ringColour = active_ ? ToQColor(colours::kLightGrey) : grey;
  const QColor textColour = active_ ? ToQColor(colours::kWhite) : grey;

  const double fontPixels = std::max(6.0, std::min(width(), height()) / 14.0);
  QFont font;
  font.setPixelSize(static_cast<int>(fontPixels));
  font.setBold(true);
  painter.setFont(font);
  const double band = fontPixels * 1.8;

  // The indicators along the top, the unit along the bottom, the rings between.
  const double lampWidth = std::min(width() * 0.45, fontPixels * 5);
  const QRectF high(width() / 2.0 - lampWidth - fontPixels * 0.25, fontPixels * 0.3, lampWidth,
                    band - fontPixels * 0.6);
  const QRectF veryHigh(width() / 2.0 + fontPixels * 0.25, high.top(), lampWidth, high.height());
  DrawLamp(painter, high, QStringLiteral("HF"), highField_ && active_, ToQColor(colours::kYellow), dark);
  DrawLamp(painter, veryHigh, QStringLiteral("VHF"), veryHighField_ && active_, ToQColor(colours::kRed), dark);
  painter.setPen(textColour);
  painter.drawText(QRectF(0, height() - band, width(), band), Qt::AlignCenter, unit_);

  const QPointF centre(width() / 2.0, height() / 2.0);
  const double outer = std::min(width() / 2.0, height() / 2.0 - band) - fontPixels * 0.5;
  double farthest = 0;
  for (const double r : rings_) farthest = std::max(farthest, r);
  if (outer <= 0 || farthest <= 0) return;
  const auto radiusOf = [&](double distance) { return outer * distance / farthest; };

  // A lit ring: the band from the next ring inside out to it filled, its line bold, its marker
  // (left of the centre) filled.
  for (std::size_t i = 0; i < rings_.size(); ++i) {
    if (!lit_[i]) continue;
    double inner = 0;
    for (const double r : rings_) {
      if (r < rings_[i]) inner = std::max(inner, r);
    }
    QPainterPath annulus;
    annulus.addEllipse(centre, radiusOf(rings_[i]), radiusOf(rings_[i]));
    annulus.addEllipse(centre, radiusOf(inner), radiusOf(inner));
    QColor fill = strike;
    fill.setAlpha(90);
    painter.fillPath(annulus, fill);
  }
  QFont ringFont = font;
  ringFont.setPixelSize(std::max(6, static_cast<int>(fontPixels * 0.7)));
  const QFontMetricsF metrics(ringFont);
  double lastLabel = -1e9;
  std::vector<std::size_t> order(rings_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return rings_[a] < rings_[b]; });
  for (const std::size_t i : order) {
    const double r = radiusOf(rings_[i]);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(lit_[i] ? strike : ringColour, lit_[i] ? std::max(2.0, fontPixels / 4) : 1.0));
    painter.drawEllipse(centre, r, r);
    const double marker = std::max(2.0, fontPixels / 3);
    painter.setBrush(lit_[i] ? strike : QColor(Qt::black));
    painter.drawEllipse(centre - QPointF(r, 0), marker, marker);
    // Labels to the right of the centre, where they do not crowd the previous one.
    const QString text = DistanceText(rings_[i]);
    const double w = metrics.horizontalAdvance(text);
    if (r - lastLabel >= w + 3) {
      painter.setFont(ringFont);
      painter.setPen(textColour);
      painter.drawText(QRectF(centre.x() + r - w - 2, centre.y() - metrics.height(), w, metrics.height()),
                       Qt::AlignRight | Qt::AlignBottom, text);
      lastLabel = r;
    }
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(textColour);
  painter.drawEllipse(centre, fontPixels / 4, fontPixels / 4);
}

}  // namespace orvik
