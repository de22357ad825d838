#include "display/c_percent.h"

#include <QPainter>
#include <QPolygonF>

namespace orvik {

QFont CPercent::PanelFace() {
  QFont face(QStringLiteral("Arial Black"));
  face.setStyleHint(QFont::SansSerif);
  face.setWeight(QFont::Black);
  return face;
}

QFont CPercent::PageTitleFace() {
  QFont face(QStringLiteral("Verdana"));
  face.setStyleHint(QFont::SansSerif);
  return face;
}

CPercent::CPercent(const QString& text, const QColor& colour, const QFont& face, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour), face_(face) {}

void CPercent::SetCaption(const QString& text) {
  text_ = text;
  update();
}

void CPercent::SetTextSize(double points) {
  textSize_ = points;
  update();
}

void CPercent::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double w = width();
  const double h = height();
  const double dx = w / 10;
  const double dy = h / 10;
  const QPolygonF outline({QPointF(dx, 0), QPointF(w - dx, 0), QPointF(w, dy), QPointF(w, h - dy), QPointF(w - dx, h),
                           QPointF(dx, h), QPointF(0, h - dy), QPointF(0, dy)});
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawPolygon(outline);
  if (textSize_ <= 0 || text_.isEmpty()) return;
  QFont font = face_;
  font.setPointSizeF(textSize_);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

}  // namespace orvik
