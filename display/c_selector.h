#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

namespace orvik {

// The rotary knob: positions 0 to n - 1, each with a label around the dial at its angle. The
// user turns it by clicking a label or towards a position, or with the wheel (to the next
// position round the dial); either raises PositionChanged when the position changes.
// User-interface thread only.
class CSelector final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxPositions = 64;

  // Angles are in degrees, clockwise from straight down: 90 points left, 180 up, 270 right.
  // The labels lie round the dial on an ellipse; a label's anchor is the point of the ellipse at
  // its angle, with its distance from the centre times radius (0 or below: times 1), moved by
  // (dx, dy) times the dial's radius (dy down). The label lies on the side of its anchor away
  // from the dial.
  struct Position {
    QString label;
    QColor colour;
    double angle = 0;
    double dx = 0;
    double dy = 0;
    double radius = 0;
  };

  explicit CSelector(QWidget* parent = nullptr);

  // n positions, 0 to kMaxPositions. New ones are unlabelled, in grey, at (index + 1) × 45°.
  bool SetPositionCount(int n);
  int PositionCount() const { return static_cast<int>(positions_.size()); }
  // Refuses an index outside the positions.
  bool DefinePosition(int index, const QString& label, const QColor& colour, double angleDegrees, double dx, double dy,
                      double radius);
  const Position& PositionAt(int index) const { return positions_[static_cast<std::size_t>(index)]; }

  int GetPosition() const { return position_; }
  // Any value is kept and given back by GetPosition; one outside the positions shows no pointer.
  // Does not raise PositionChanged.
  void SetPosition(int position);

  // Where position index's label is drawn, in widget coordinates. Labels that would overlap
  // are pushed apart, and made smaller until all of them fit.
  QRectF LabelRect(int index) const;

 signals:
  void PositionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // Where the dial and the labels go.
  struct Dial {
    QPointF centre;
    double radius = 0;
    double fontPixels = 0;
    std::vector<QRectF> labels;  // by position
    bool fits = false;           // every label inside the widget, none over another
  };
  Dial LayOut() const;
  Dial LayOutAt(double fontPixels) const;
  void TurnTo(int position);
  bool IsPosition(int position) const { return position >= 0 && position < PositionCount(); }

  std::vector<Position> positions_;
  int position_ = 0;
};

}  // namespace orvik
