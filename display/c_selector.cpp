#include "display/c_selector.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "display/named_colours.h"
#include "display/widget_support.h"

namespace orvik {

namespace {

// The unit vector of an angle: clockwise from straight down, y growing downwards.
QPointF Direction(double degrees) {
  const double r = degrees * std::numbers::pi / 180;
  return {-std::sin(r), std::cos(r)};
}

// The angle of a vector from the dial's centre, as Direction measures it, 0 to 360.
double AngleOf(QPointF v) {
  const double degrees = std::atan2(-v.x(), v.y()) * 180 / std::numbers::pi;
  return degrees < 0 ? degrees + 360 : degrees;
}

double AngularDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

QFont LabelFont(double pixels) {
  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(pixels)));
  font.setBold(true);
  return font;
}

}  // namespace

CSelector::CSelector(QWidget* parent) : QWidget(parent) {}

bool CSelector::SetPositionCount(int n) {
  if (n < 0 || n > kMaxPositions) return false;
  const int old = PositionCount();
  positions_.resize(static_cast<std::size_t>(n));
  for (int i = old; i < n; ++i) {
    positions_[static_cast<std::size_t>(i)] = {QString(), ToQColor(colours::kGrey), 45.0 * (i + 1), 0, 0, 0};
  }
  update();
  return true;
}

bool CSelector::DefinePosition(int index, const QString& label, const QColor& colour, double angleDegrees, double dx,
                               double dy, double radius) {
  if (!IsPosition(index)) return false;
  positions_[static_cast<std::size_t>(index)] = {label, colour, angleDegrees, dx, dy, radius};
  update();
  return true;
}

void CSelector::SetPosition(int position) {
  position_ = position;
  update();
}

CSelector::Dial CSelector::LayOut() const {
  // The largest label size, from a ninth of the height down, at which every label fits.
  for (double pixels = std::max(6.0, std::floor(height() / 9.0));; pixels -= 1) {
    Dial d = LayOutAt(pixels);
    if (d.fits || pixels <= 6) return d;
  }
}

CSelector::Dial CSelector::LayOutAt(double fontPixels) const {
  Dial d;
  d.centre = QPointF(width() / 2.0, height() / 2.0);
  d.fontPixels = fontPixels;
  d.radius = std::max(1.0, std::min(height() / 2.0 - fontPixels * 2.2, width() / 6.0));

  // Labels lie on an ellipse round the dial, wider than high, as far out as the widest label
  // leaves room for.
  const QFontMetricsF metrics(LabelFont(fontPixels));
  double widest = 0;
  for (const Position& p : positions_) widest = std::max(widest, metrics.horizontalAdvance(p.label));
  const double down = d.radius + fontPixels * 0.8;
  const double across = std::max(down, std::min(width() / 2.0 - widest - 2, down * 1.8));

  std::vector<QPointF> directions;
  for (const Position& p : positions_) {
    const QSizeF size(metrics.horizontalAdvance(p.label), metrics.height());
    const QPointF dir = Direction(p.angle);
    const double scale = p.radius > 0 ? p.radius : 1.0;
    const QPointF anchor =
        d.centre + QPointF(dir.x() * across, dir.y() * down) * scale + QPointF(p.dx, p.dy) * d.radius;
    // The label sits on the side of its anchor that faces away from the dial.
    d.labels.emplace_back(
        QPointF(anchor.x() - size.width() / 2 * (1 - dir.x()), anchor.y() - size.height() / 2 * (1 - dir.y())), size);
    directions.push_back(dir);
  }

  // Labels crowded together (positions close round the dial) are pushed apart: those nearest
  // the horizontal keep their place, the others move away from it, or sideways where that
  // would leave the widget.
  std::vector<std::size_t> order(d.labels.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(directions[a].y()) < std::fabs(directions[b].y());
  });
  const QRectF bounds(rect());
  std::vector<QRectF> placed;
  const auto clash = [&](const QRectF& r) -> const QRectF* {
    for (const QRectF& other : placed) {
      if (r.intersects(other)) return &other;
    }
    return nullptr;
  };
  d.fits = true;
  for (const std::size_t i : order) {
    if (positions_[i].label.isEmpty()) continue;
    QRectF& label = d.labels[i];
    QRectF vertical = label;
    const bool downwards = directions[i].y() >= 0;
    for (const QRectF* other = clash(vertical); other != nullptr; other = clash(vertical)) {
      vertical.moveTop(downwards ? other->bottom() : other->top() - vertical.height());
    }
    if (!bounds.contains(vertical)) {
      QRectF sideways = label;
      const bool right = directions[i].x() >= 0;
      for (const QRectF* other = clash(sideways); other != nullptr; other = clash(sideways)) {
        sideways.moveLeft(right ? other->right() + 2 : other->left() - sideways.width() - 2);
      }
      if (bounds.contains(sideways)) vertical = sideways;
    }
    label = vertical;
    d.fits = d.fits && bounds.contains(label);
    placed.push_back(label);
  }
  return d;
}

QRectF CSelector::LabelRect(int index) const { return LayOut().labels[static_cast<std::size_t>(index)]; }

void CSelector::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const Dial d = LayOut();

  // The dial: a dark disc with a light rim, a tick per position and a white pointer.
  painter.setPen(QPen(ToQColor(colours::kLightGrey), std::max(1.0, d.radius / 12)));
  QRadialGradient body(d.centre - QPointF(d.radius, d.radius) * 0.3, d.radius * 1.6);
  body.setColorAt(0, ToQColor(0x606060));
  body.setColorAt(1, ToQColor(0x101010));
  painter.setBrush(body);
  painter.drawEllipse(d.centre, d.radius, d.radius);
  painter.setPen(QPen(ToQColor(colours::kGrey), std::max(1.0, d.radius / 15)));
  for (const Position& p : positions_) {
    const QPointF dir = Direction(p.angle);
    painter.drawLine(d.centre + dir * d.radius * 1.05, d.centre + dir * (d.radius * 1.05 + d.fontPixels * 0.4));
  }
  if (IsPosition(position_)) {
    const QPointF dir = Direction(PositionAt(position_).angle);
    painter.setPen(QPen(ToQColor(colours::kWhite), std::max(2.0, d.radius / 6), Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(d.centre + dir * d.radius * 0.2, d.centre + dir * d.radius * 0.85);
  }

  painter.setFont(LabelFont(d.fontPixels));
  for (int i = 0; i < PositionCount(); ++i) {
    const Position& p = PositionAt(i);
    // The current position's label is lit white; the others keep their colour.
    painter.setPen(i == position_ ? ToQColor(colours::kWhite) : p.colour);
    painter.drawText(d.labels[static_cast<std::size_t>(i)], Qt::AlignCenter, p.label);
  }
}

void CSelector::TurnTo(int position) {
  if (position == position_ || !IsPosition(position)) return;
  SetPosition(position);
  emit PositionChanged();
}

void CSelector::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || PositionCount() == 0) return;
  const QPointF at = event->position();
  const Dial d = LayOut();
  for (int i = 0; i < PositionCount(); ++i) {
    if (!PositionAt(i).label.isEmpty() && d.labels[static_cast<std::size_t>(i)].contains(at)) return TurnTo(i);
  }
  const QPointF v = at - d.centre;
  if (std::hypot(v.x(), v.y()) < d.radius * 0.2) return;  // too near the centre to tell a direction
  const double angle = AngleOf(v);
  int nearest = 0;
  for (int i = 1; i < PositionCount(); ++i) {
    if (AngularDistance(PositionAt(i).angle, angle) < AngularDistance(PositionAt(nearest).angle, angle)) nearest = i;
  }
  TurnTo(nearest);
}

void CSelector::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0 || PositionCount() == 0) return;
  // The positions in order round the dial; the wheel moves to the neighbour, clockwise for
  // a turn towards the user.
  std::vector<int> order(positions_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return PositionAt(a).angle < PositionAt(b).angle; });
  const auto here = std::find(order.begin(), order.end(), position_);
  if (here == order.end()) return TurnTo(order.front());
  const std::ptrdiff_t index = here - order.begin() + (delta < 0 ? 1 : -1);
  if (index >= 0 && index < static_cast<std::ptrdiff_t>(order.size())) TurnTo(order[static_cast<std::size_t>(index)]);
  event->accept();
}

}  // namespace orvik
