#include "display/c_num_led.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <vector>

#include "display/named_colours.h"

namespace orvik {

namespace {

// Segments a to g as bits 0 to 6: top, upper right, lower right, bottom, lower left, upper left,
// middle.
constexpr std::array<unsigned, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr unsigned kMiddle = 0x40;

// One display position: a digit (or none), a sign, and whether the decimal point follows it.
struct Cell {
  int digit = -1;  // -1: no digit
  char sign = 0;   // '+', '-' or 0
  bool point = false;
};

std::vector<Cell> CellsOf(const QString& text, int digitCount) {
  std::vector<Cell> digits;
  char sign = 0;
  for (const QChar c : text) {
    if (c == u'+' || c == u'-') {
      sign = static_cast<char>(c.unicode());
    } else if (c == u'.') {
      if (digits.empty()) digits.push_back({});
      digits.back().point = true;
    } else {
      digits.push_back({c.digitValue(), 0, false});
    }
  }
  const int needed = static_cast<int>(digits.size()) + 1;  // the sign keeps its position
  std::vector<Cell> cells(static_cast<std::size_t>(std::max(digitCount, needed)));
  std::copy(digits.begin(), digits.end(), cells.end() - static_cast<std::ptrdiff_t>(digits.size()));
  cells.front().sign = sign;
  return cells;
}

// A segment as a six-sided bar from a to b, thickness t.
QPolygonF Bar(QPointF a, QPointF b, double t) {
  const bool horizontal = a.y() == b.y();
  const double h = t / 2;
  if (horizontal) {
    return QPolygonF({QPointF(a.x(), a.y()), QPointF(a.x() + h, a.y() - h), QPointF(b.x() - h, b.y() - h),
                      QPointF(b.x(), b.y()), QPointF(b.x() - h, b.y() + h), QPointF(a.x() + h, a.y() + h)});
  }
  return QPolygonF({QPointF(a.x(), a.y()), QPointF(a.x() + h, a.y() + h), QPointF(b.x() + h, b.y() - h),
                    QPointF(b.x(), b.y()), QPointF(b.x() - h, b.y() - h), QPointF(a.x() - h, a.y() + h)});
}

void DrawCell(QPainter& painter, const Cell& cell, const QRectF& box, const QColor& lit, const QColor& dark) {
  const double t = box.width() * 0.17;
  const double gap = t * 0.15;
  const double l = box.left() + t / 2, r = box.right() - t / 2;
  const double top = box.top() + t / 2, mid = box.center().y(), bottom = box.bottom() - t / 2;
  const std::array<QPolygonF, 7> segments = {
      Bar({l + gap, top}, {r - gap, top}, t),    Bar({r, top + gap}, {r, mid - gap}, t),
      Bar({r, mid + gap}, {r, bottom - gap}, t), Bar({l + gap, bottom}, {r - gap, bottom}, t),
      Bar({l, mid + gap}, {l, bottom - gap}, t), Bar({l, top + gap}, {l, mid - gap}, t),
      Bar({l + gap, mid}, {r - gap, mid}, t),
  };
  painter.setPen(Qt::NoPen);
  if (cell.sign != 0) {
    painter.setBrush(lit);
    painter.drawPolygon(segments[6]);
    if (cell.sign == '+') {
      const double half = (r - l) / 2 - gap;
      const double x = box.center().x();
      painter.drawPolygon(Bar({x, mid - half}, {x, mid - gap}, t));
      painter.drawPolygon(Bar({x, mid + gap}, {x, mid + half}, t));
    }
  } else {
    const unsigned on = cell.digit >= 0 ? kDigitSegments[static_cast<std::size_t>(cell.digit)] : 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      painter.setBrush((on >> s) & 1U ? lit : dark);
      painter.drawPolygon(segments[s]);
    }
  }
  if (cell.point) {
    painter.setBrush(lit);
    painter.drawEllipse(QPointF(box.right() + box.width() * 0.2, bottom), t * 0.6, t * 0.6);
  }
}

QColor Dimmed(const QColor& lit, const QColor& back) {
  const auto mix = [](int a, int b) { return (a * 12 + b * 88) / 100; };
  return QColor(mix(lit.red(), back.red()), mix(lit.green(), back.green()), mix(lit.blue(), back.blue()));
}

}  // namespace

CNumLED::CNumLED(QWidget* parent)
    : QWidget(parent),
      calls_(this),
      pacer_(this),
      digitColour_(ToQColor(colours::kGrey)),
      backColour_(ToQColor(colours::kBlack)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CNumLED::IsDisplayable(const QString& text) {
  int digits = 0;
  int points = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if ((c == u'+' || c == u'-') && i == 0) continue;
    if (c == u'.') {
      ++points;
    } else if (c >= u'0' && c <= u'9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits >= 1 && digits <= kMaxDigits && points <= 1;
}

bool CNumLED::SetText(const QString& text) {
  if (!IsDisplayable(text)) return false;
  calls_.Run([this, text] {
    text_ = text;
    noData_ = false;
    pacer_.Request();
  });
  return true;
}

bool CNumLED::SetDigitCount(int count) {
  if (count < 1 || count > kMaxDigits) return false;
  SetThrough(calls_, pacer_, digitCount_, count);
  return true;
}

void CNumLED::SetDigitColor(const QColor& colour) { SetThrough(calls_, pacer_, digitColour_, colour); }

void CNumLED::SetBackColor(const QColor& colour) { SetThrough(calls_, pacer_, backColour_, colour); }

void CNumLED::SetLabel(const QString& label) { SetThrough(calls_, pacer_, label_, label); }

void CNumLED::SetUnitText(const QString& unit) { SetThrough(calls_, pacer_, unit_, unit); }

void CNumLED::ShowNoData() { SetThrough(calls_, pacer_, noData_, true); }

void CNumLED::paintEvent(QPaintEvent* /*event*/) {
  calls_.Drain();
  QPainter painter(this);
  painter.fillRect(rect(), backColour_);
  painter.setRenderHint(QPainter::Antialiasing, true);

  // The label along the top, the unit at the right of the digits' baseline, both in a text as
  // large as a quarter of the height allows.
  QFont font;
  font.setBold(true);
  font.setPixelSize(std::max(8, static_cast<int>(this->height() * 0.22)));
  const QFontMetricsF metrics(font);
  const double labelBand = label_.isEmpty() ? 0 : metrics.height();
  const double unitWidth = unit_.isEmpty() ? 0 : metrics.horizontalAdvance(unit_) + metrics.height() * 0.4;
  const double margin = width() * 0.03;
  painter.setFont(font);
  painter.setPen(ToQColor(colours::kLightGrey));
  if (!label_.isEmpty()) {
    painter.drawText(QRectF(margin, 0, width() - 2 * margin, labelBand), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(label_, Qt::ElideRight, width() - 2 * margin));
  }

  std::vector<Cell> cells = CellsOf(noData_ ? QStringLiteral("0.00") : text_, digitCount_);
  if (noData_) {
    for (Cell& cell : cells) cell = {-1, '-', false};
  }
  const double n = static_cast<double>(cells.size());
  const double room = this->height() - labelBand;
  // A digit is 0.55 of its height wide, with 0.4 of its width between digits.
  const double height = std::min(room * 0.8, (width() - unitWidth - 2 * margin) / (n * 1.4) / 0.55);
  const double digitWidth = height * 0.55;
  const double pitch = digitWidth * 1.4;
  double left = width() - unitWidth - n * pitch - margin;
  const double top = labelBand + (room - height) / 2;
  const QColor lit = noData_ ? ToQColor(colours::kGrey) : digitColour_;
  const QColor dark = Dimmed(lit, backColour_);
  for (const Cell& cell : cells) {
    DrawCell(painter, cell, QRectF(left + (pitch - digitWidth) / 2, top, digitWidth, height), lit, dark);
    left += pitch;
  }
  if (!unit_.isEmpty()) {
    painter.setPen(ToQColor(colours::kLightGrey));
    painter.drawText(QRectF(width() - unitWidth - margin, top, unitWidth + margin, height),
                     Qt::AlignRight | Qt::AlignBottom, unit_);
  }
  pacer_.Painted();
}

}  // namespace orvik
