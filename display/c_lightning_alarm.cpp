#include "display/c_lightning_alarm.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "display/named_colours.h"

namespace orvik {

namespace {

QString DistanceText(double distance) { return QString::number(distance, 'g', 6); }

// An indicator lamp: a rounded box with its name, filled with its colour when lit, an outline in
// its colour's dimmed shade when dark.
void DrawLamp(QPainter& painter, const QRectF& box, const QString& name, bool lit, const QColor& colour,
              const QColor& dark) {
  painter.setPen(QPen(lit ? colour : dark, std::max(1.5, box.height() / 10)));
  painter.setBrush(lit ? colour : QColor(Qt::black));
  painter.drawRoundedRect(box, box.height() / 4, box.height() / 4);
  painter.setPen(lit ? QColor(Qt::black) : dark);
  painter.drawText(box, Qt::AlignCenter, name);
}

// A colour at a share of its strength, over black.
QColor Faded(const QColor& colour, double share) {
  return QColor::fromRgbF(static_cast<float>(colour.redF() * share), static_cast<float>(colour.greenF() * share),
                          static_cast<float>(colour.blueF() * share));
}

// Text that must fit a width: the font made smaller, down to 6 pixels, until it does.
QFont FittedFont(QFont font, const QString& text, double width) {
  for (int px = font.pixelSize(); px > 6; --px) {
    font.setPixelSize(px);
    if (QFontMetricsF(font).horizontalAdvance(text) <= width) return font;
  }
  font.setPixelSize(6);
  return font;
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
    std::vector<double> freshness(rings.size(), 1.0);
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const int old = RingIndex(rings[i]);
      lit[i] = old >= 0 && lit_[static_cast<std::size_t>(old)];
      if (old >= 0) freshness[i] = freshness_[static_cast<std::size_t>(old)];
    }
    rings_ = rings;
    lit_ = std::move(lit);
    freshness_ = std::move(freshness);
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
    if (on) freshness_[static_cast<std::size_t>(i)] = 1.0;
    Changed();
  });
}

void CLightningAlarm::SetRingFreshness(double distance, double freshness) {
  const double f = std::isfinite(freshness) ? std::clamp(freshness, 0.0, 1.0) : 1.0;
  calls_.Run([this, distance, f] {
    const int i = RingIndex(distance);
    if (i < 0 || freshness_[static_cast<std::size_t>(i)] == f) return;
    freshness_[static_cast<std::size_t>(i)] = f;
    Changed();
  });
}

void CLightningAlarm::SetTextLines(const QStringList& lines) {
  calls_.Run([this, lines] {
    if (lines == lines_) return;
    if (lines.size() != lines_.size()) {
      Changed();
    } else {
      for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != lines_[i]) pacer_.Request(LineArea(static_cast<int>(i)));
      }
    }
    lines_ = lines;
  });
}

void CLightningAlarm::SetTextPixels(double pixels) {
  SetThrough(calls_, pacer_, textPixels_, std::isfinite(pixels) ? std::max(pixels, 0.0) : 0.0);
}

double CLightningAlarm::RingFreshness(double distance) const {
  const int i = RingIndex(distance);
  return i < 0 ? 0 : freshness_[static_cast<std::size_t>(i)];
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

QFont CLightningAlarm::TextFont() const {
  QFont font;
  font.setPixelSize(static_cast<int>(std::max({6.0, textPixels_, std::min(width(), height()) / 14.0})));
  font.setBold(true);
  return font;
}

QRectF CLightningAlarm::LineBox(int line) const {
  // The unit's line first, then the text lines, at the bottom.
  const double height = QFontMetricsF(TextFont()).height();
  const auto count = static_cast<double>(lines_.size() + (unit_.isEmpty() ? 0 : 1));
  const double first = this->height() - (height * count + height * 0.2);
  return {2, first + height * (line + (unit_.isEmpty() ? 0 : 1)), width() - 4.0, height};
}

QRect CLightningAlarm::LineArea(int line) const { return LineBox(line).toAlignedRect().adjusted(-2, -2, 2, 2); }

CLightningAlarm::Backdrop CLightningAlarm::BackdropNow() const {
  return {size(), rings_, lit_, freshness_, unit_, textPixels_, lines_.size(), highField_, veryHighField_, active_};
}

void CLightningAlarm::paintEvent(QPaintEvent* event) {
  calls_.Drain();
  const Backdrop now = BackdropNow();
  if (backdrop_.isNull() || !(now == backdropDrawn_)) {
    const qreal ratio = devicePixelRatioF();
    backdrop_ = QPixmap(size() * ratio);
    backdrop_.setDevicePixelRatio(ratio);
    QPainter back(&backdrop_);
    DrawBackdrop(back);
    backdropDrawn_ = now;
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, backdrop_);
  pacer_.Painted();
  if (width() < 4 || height() < 4) return;
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QFont font = TextFont();
  painter.setPen(active_ ? ToQColor(colours::kWhite) : ToQColor(colours::kGrey));
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    if (!LineArea(static_cast<int>(i)).intersects(event->rect())) continue;
    const QString& text = lines_[i];
    painter.setFont(FittedFont(font, text, width() - 4));
    painter.drawText(LineBox(static_cast<int>(i)), Qt::AlignCenter, text);
  }
}

void CLightningAlarm::DrawBackdrop(QPainter& painter) {
  painter.fillRect(rect(), Qt::black);
  if (width() < 4 || height() < 4) return;
  painter.setRenderHint(QPainter::Antialiasing, true);

  const QColor grey = ToQColor(colours::kGrey);
  const QColor strike = active_ ? ToQColor(colours::kMagenta) : ToQColor(colours::kLightGrey);
  const QColor ringColour = active_ ? ToQColor(colours::kLightGrey) : grey;
  const QColor textColour = active_ ? ToQColor(colours::kWhite) : grey;

  const double fontPixels = std::max({6.0, textPixels_, std::min(width(), height()) / 14.0});
  const QFont font = TextFont();
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const double line = metrics.height();
  const double band = line * 1.5;

  // The indicators along the top; the unit and the text lines along the bottom; the rings
  // between.
  const double lampWidth = std::min(width() * 0.45, metrics.horizontalAdvance(QStringLiteral("VHF")) + line * 1.5);
  const QRectF high(width() / 2.0 - lampWidth - line * 0.2, line * 0.2, lampWidth, band - line * 0.4);
  const QRectF veryHigh(width() / 2.0 + line * 0.2, high.top(), lampWidth, high.height());
  DrawLamp(painter, high, QStringLiteral("HF"), highField_ && active_, ToQColor(colours::kYellow),
           active_ ? Faded(ToQColor(colours::kYellow), 0.6) : grey);
  DrawLamp(painter, veryHigh, QStringLiteral("VHF"), veryHighField_ && active_, ToQColor(colours::kRed),
           active_ ? Faded(ToQColor(colours::kRed), 0.8) : grey);

  // The unit here, the text lines over this backdrop.
  const double bottomHeight = line * static_cast<double>(lines_.size() + (unit_.isEmpty() ? 0 : 1)) + line * 0.2;
  if (!unit_.isEmpty()) {
    painter.setFont(FittedFont(font, unit_, width() - 4));
    painter.setPen(textColour);
    painter.drawText(QRectF(2, height() - bottomHeight, width() - 4, line), Qt::AlignCenter, unit_);
  }
  painter.setFont(font);

  const double ringsTop = band;
  const double ringsBottom = height() - bottomHeight;
  const QPointF centre(width() / 2.0, (ringsTop + ringsBottom) / 2);
  const double outer = std::min(width() / 2.0, (ringsBottom - ringsTop) / 2) - fontPixels * 0.3;
  double farthest = 0;
  for (const double r : rings_) farthest = std::max(farthest, r);
  if (outer <= 0 || farthest <= 0) return;
  const auto radiusOf = [&](double distance) { return outer * distance / farthest; };

  // A lit ring: the band from the next ring inside out to it filled, its line bold, its marker
  // (left of the centre) filled; all the brighter the fresher its detection.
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
    fill.setAlpha(static_cast<int>(40 + 130 * freshness_[i]));
    painter.fillPath(annulus, fill);
  }
  std::vector<std::size_t> order(rings_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return rings_[a] > rings_[b]; });
  const double marker = std::max(3.0, fontPixels / 3);
  for (const std::size_t i : order) {
    const double r = radiusOf(rings_[i]);
    const QColor lit = Faded(strike, 0.45 + 0.55 * freshness_[i]);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(lit_[i] ? lit : ringColour, lit_[i] ? std::max(2.0, fontPixels / 4) : 1.0));
    painter.drawEllipse(centre, r, r);
    painter.setBrush(lit_[i] ? lit : QColor(Qt::black));
    painter.drawEllipse(centre - QPointF(r, 0), marker, marker);
  }
  // Labels where the rings cross the line above the centre, on black, from the outermost in;
  // one that would touch the label outside it is left out.
  painter.setFont(font);
  double freeBelow = -1e9;
  for (const std::size_t i : order) {
    const double r = radiusOf(rings_[i]);
    const QString text = DistanceText(rings_[i]);
    const double w = metrics.horizontalAdvance(text) + 2;
    const QRectF box(centre.x() - w / 2, centre.y() - r - metrics.height() / 2, w, metrics.height());
    if (box.top() < freeBelow || box.bottom() > centre.y()) continue;
    painter.fillRect(box, Qt::black);
    painter.setPen(textColour);
    painter.drawText(box, Qt::AlignCenter, text);
    freeBelow = box.bottom();
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(textColour);
  painter.drawEllipse(centre, fontPixels / 4, fontPixels / 4);
}

}  // namespace orvik
