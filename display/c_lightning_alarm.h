#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <span>
#include <vector>

#include "display/widget_support.h"
#include "settings/ring_ranges.h"

class QPainter;

namespace orvik {

// The lightning alarm display: concentric range rings around the field mill, spaced by their
// distance, each labelled with it and with a marker that lights when a detection falls in the
// ring; the distance unit; a high field and a very high field indicator; and a few lines of text
// below the rings (the threat: the latest detection, how many lately, when the alarm clears). A
// lit ring is drawn the brighter the fresher it is. When not active (the source delivers no
// data) everything is drawn in grey.
//
// Threads: every operation may be called from any thread (see UiCallQueue). The getters are for
// the user-interface thread and give what has been applied.
class CLightningAlarm final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxRings = orvik::kMaxRings;

  explicit CLightningAlarm(QWidget* parent = nullptr);

  // One ring per distance, in the order given: the first kMaxRings of the values that are
  // finite and not negative (others are skipped). A ring whose distance was lit before stays
  // lit. Returns the number of rings.
  int SetRings(std::span<const double> distances);
  // "miles", "kilometers" or "".
  void SetUnitText(const QString& text);
  // Lights or puts out the marker of the ring at that distance. A distance that is no ring's
  // (such as 0, for no ring) changes nothing.
  void SetRing(bool on, double distance);
  void SetHighFieldIndicator(bool on);
  void SetVeryHighFieldIndicator(bool on);
  void SetActive(bool on);
  // How fresh the lit ring at distance is, 0 (about to go out) to 1 (just lit, the start for a
  // ring lit anew); values outside are limited to it. A distance that is no ring's changes nothing.
  void SetRingFreshness(double distance, double freshness);
  // The lines of text below the rings; none at the start.
  void SetTextLines(const QStringList& lines);
  // The least height of every text, in pixels, so that it reads like the texts round it; 0 (the
  // start) sizes the texts by the display alone.
  void SetTextPixels(double pixels);

  const std::vector<double>& Rings() const { return rings_; }
  bool IsRingLit(double distance) const;
  QString UnitText() const { return unit_; }
  bool HighFieldIndicator() const { return highField_; }
  bool VeryHighFieldIndicator() const { return veryHighField_; }
  bool IsActive() const { return active_; }
  double RingFreshness(double distance) const;
  const QStringList& TextLines() const { return lines_; }
  // Whether a coalesced redraw is waiting.
  bool RedrawPending() const { return pacer_.Pending(); }
  // User-interface thread: redraws in the frame's turns (see RedrawFrame); null: by itself.
  void JoinFrame(RedrawFrame* frame) { pacer_.JoinFrame(frame); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Everything drawn but the text lines, which change every second during a storm: kept as
  // drawn and copied while none of it changes.
  struct Backdrop {
    QSize size;
    std::vector<double> rings;
    std::vector<bool> lit;
    std::vector<double> freshness;
    QString unit;
    double textPixels = 0;
    qsizetype lineCount = 0;
    bool highField = false;
    bool veryHighField = false;
    bool active = false;

    friend bool operator==(const Backdrop&, const Backdrop&) = default;
  };
  Backdrop BackdropNow() const;
  void DrawBackdrop(QPainter& painter);
  // The font of every text, and the band of each text line below the rings.
  QFont TextFont() const;
  QRectF LineBox(int line) const;
  QRect LineArea(int line) const;
  // The ring at that distance, or -1.
  int RingIndex(double distance) const;
  void Changed() { pacer_.Request(); }

  UiCallQueue calls_;
  RedrawPacer pacer_;
  Backdrop backdropDrawn_;
  QPixmap backdrop_;

  // User-interface thread only.
  std::vector<double> rings_;
  std::vector<bool> lit_;
  std::vector<double> freshness_;
  QStringList lines_;
  double textPixels_ = 0;
  QString unit_;
  bool highField_ = false;
  bool veryHighField_ = false;
  bool active_ = false;
};

}  // namespace orvik
