#include "display/c_toggle.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "display/named_colours.h"
#include "display/widget_support.h"

namespace orvik {

CToggle::CToggle(QWidget* parent) : QWidget(parent) {}

void CToggle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  on_ = !on_;
  update();
  emit Click();
}

void CToggle::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A vertical slot with the lever up and lit green when on, down and dark when off.
  const double side = std::min(width(), height());
  const QRectF slot(width() / 2.0 - side * 0.22, height() / 2.0 - side * 0.45, side * 0.44, side * 0.9);
  painter.setPen(QPen(ToQColor(colours::kGrey), std::max(1.0, side / 20)));
  painter.setBrush(ToQColor(0x202020));
  painter.drawRoundedRect(slot, slot.width() / 2, slot.width() / 2);
  const double knob = slot.width() * 0.8;
  const double y = on_ ? slot.top() + slot.width() * 0.1 : slot.bottom() - slot.width() * 0.1 - knob;
  painter.setPen(Qt::NoPen);
  painter.setBrush(on_ ? ToQColor(colours::kGreen) : ToQColor(colours::kGrey).darker(150));
  painter.drawEllipse(QRectF(slot.center().x() - knob / 2, y, knob, knob));
}

}  // namespace orvik
