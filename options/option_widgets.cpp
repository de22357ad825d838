/*
 * Builds the shared parts of the option pages: Qt file and folder choosers, a number field, a
 * titled frame, and pictures painted in code. Typed numbers and numbers read on request go through
 * the same Parse, so both accept the same texts, and both report a bad one through Refuse. The
 * drawing functions work on a 32 by 32 grid; Picture gives them a painter and scales that grid to
 * the pixel size asked for.
 */
#include "options/option_widgets.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "display/c_percent.h"

namespace orvik {

std::optional<QString> QtOptionsChoosers::ChooseFolder(QWidget* parent, const QString& title) {
  QFileDialog dialog(parent, title, QDir::homePath());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList picked = dialog.selectedFiles();
  // Accepting with nothing selected gives an empty string, not nullopt, so the caller can still
  // tell it from a cancel.
  return picked.isEmpty() ? QString() : picked.front();
}

QString QtOptionsChoosers::ChooseWavFile(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Select WAV File..."), QString(), QStringLiteral("WAV File (*.wav)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("wav"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// The entry must begin with text, not the other way round, so the order of the entries matters:
// "COM1" picks "COM12" if that stands before "COM1". An empty text picks the first entry.
void SelectFirstBeginningWith(QComboBox& list, const QString& text) {
  for (int i = 0; i < list.count(); ++i) {
    if (list.itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      list.setCurrentIndex(i);
      return;
    }
  }
}

QString WithTrailingSeparator(const QString& path) { return path.endsWith('/') ? path : path + '/'; }

NumberField::NumberField(Kind kind, UserPrompts& prompts, QWidget* parent)
    : QLineEdit(parent), kind_(kind), prompts_(prompts) {
  // textEdited fires for the user's typing but not for setText, so Show neither calls onValue nor
  // brings up a message.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t == "-" || t == "+" || (kind_ == Kind::Real && (t == "." || t == "-." || t == "+."))) return;
    const std::optional<double> value = Parse();
    if (!value) {
      Refuse();
      return;
    }
    if (onValue) onValue(*value);
  });
}

// An integer field drops the fraction toward zero, so 2.9 shows as "2"; a real field shows up to
// 15 significant digits, so 0.1 shows as "0.1" without binary rounding noise.
void NumberField::Show(double value) {
  setText(kind_ == Kind::Integer ? QString::number(static_cast<long long>(value)) : QString::number(value, 'g', 15));
}

std::optional<double> NumberField::Parse() const {
  bool ok = false;
  const QString t = text().trimmed();
  if (kind_ == Kind::Integer) {
    const int value = t.toInt(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
  }
  const double value = t.toDouble(&ok);
  return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<double> NumberField::Read() {
  std::optional<double> value = Parse();
  if (!value) Refuse();
  return value;
}

void NumberField::Refuse() {
  prompts_.ShowMessage(UserPrompts::BoxKind::Error, kind_ == Kind::Integer ? kIntegerMessage : kRealMessage,
                       kMessageTitle);
}

// The layout, banner and group box belong to the page through Qt's parent chain, so a PageFrame
// may go away before the page does. The page must not have a layout yet, as Qt allows only one per
// widget.
PageFrame::PageFrame(QWidget& page, const QString& title) {
  auto* outer = new QVBoxLayout(&page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* banner = new CPercent(title, QColor(70, 110, 160), CPercent::PageTitleFace(), &page);
  banner->SetTextSize(14);
  banner->setFixedHeight(30);
  outer->addWidget(banner);
  auto* frame = new QGroupBox(&page);
  body_ = new QVBoxLayout(frame);
  outer->addWidget(frame, 1);
}

namespace {

QPixmap Picture(const std::function<void(QPainter&)>& draw, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  draw(painter);
  return pixmap;
}

void DrawFolder(QPainter& p) {
  p.setPen(QPen(QColor(150, 110, 20), 1.5));
  p.setBrush(QColor(240, 200, 80));
  QPainterPath back;
  back.moveTo(3, 8);
  back.lineTo(12, 8);
  back.lineTo(15, 11);
  back.lineTo(27, 11);
  back.lineTo(27, 26);
  back.lineTo(3, 26);
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(QColor(255, 225, 120));
  QPainterPath front;
  front.moveTo(3, 26);
  front.lineTo(8, 15);
  front.lineTo(31, 15);
  front.lineTo(27, 26);
  front.closeSubpath();
  p.drawPath(front);
}

void DrawPlay(QPainter& p) {
  p.setPen(QPen(QColor(0, 100, 0), 1.5));
  p.setBrush(QColor(40, 190, 40));
  p.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(27, 16), QPointF(8, 27)}));
}

QPushButton* PictureButton(QWidget* parent, const std::function<void(QPainter&)>& draw) {
  auto* button = new QPushButton(parent);
  button->setIcon(QIcon(Picture(draw, 16)));
  // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press this
  // one while it has the focus.
  button->setAutoDefault(false);
  button->setFixedWidth(32);
  return button;
}

// The page pictures share one look: a rounded dark tile with one bright symbol.
void Tile(QPainter& p) {
  p.setPen(QPen(QColor(20, 30, 45), 1));
  p.setBrush(QColor(40, 55, 80));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
}

// Draws four bars standing on y = 24, as many lit from the left as bars says and the rest grey.
// Bar i is 4.5 * (i + 1) high: the last, i = 3, starts at x = 22.5 and reaches up to y = 6.
void Gauge(QPainter& p, const QColor& colour, int bars) {
  for (int i = 0; i < 4; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(i < bars ? colour : QColor(80, 95, 120));
    p.drawRect(QRectF(6 + i * 5.5, 24 - (i + 1) * 4.5, 4, (i + 1) * 4.5));
  }
}

// The case numbers must follow the page order; a number outside 0 to 5 gets the last picture.
void DrawPage(QPainter& p, int page) {
  Tile(p);
  switch (page) {
    case 0: {  // General: a field mill on its mast
      p.setPen(QPen(QColor(230, 230, 230), 2));
      p.drawLine(QPointF(16, 14), QPointF(16, 27));
      p.drawLine(QPointF(10, 27), QPointF(22, 27));
      p.setBrush(QColor(230, 230, 230));
      p.drawEllipse(QPointF(16, 10), 6, 4);
      break;
    }
    case 1:  // High
      Gauge(p, QColor(255, 255, 0), 3);
      break;
    case 2:  // Very High
      Gauge(p, QColor(255, 40, 40), 4);
      break;
    case 3: {  // Lightning
      QPainterPath bolt;
      bolt.moveTo(18, 3);
      bolt.lineTo(8, 18);
      bolt.lineTo(15, 18);
      bolt.lineTo(12, 29);
      bolt.lineTo(25, 13);
      bolt.lineTo(17, 13);
      bolt.closeSubpath();
      // fillPath uses only the colour given, so the pen left set by Tile draws no outline around
      // the bolt.
      p.fillPath(bolt, QColor(255, 0, 255));
      break;
    }
    case 4: {  // Delta
      p.setPen(QPen(QColor(0, 255, 255), 2.5));
      p.setBrush(Qt::NoBrush);
      p.drawPolygon(QPolygonF({QPointF(16, 6), QPointF(26, 25), QPointF(6, 25)}));
      break;
    }
    case 5: {  // Data Logging: a page of lines
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(230, 230, 230));
      p.drawRect(QRectF(8, 5, 16, 22));
      p.setPen(QPen(QColor(0, 128, 255), 1.5));
      for (int y = 10; y <= 22; y += 4) p.drawLine(QPointF(11, y), QPointF(21, y));
      break;
    }
    default: {  // Data Sharing: one source passed to two
      p.setPen(QPen(QColor(0, 220, 0), 2));
      p.drawLine(QPointF(10, 16), QPointF(23, 8));
      p.drawLine(QPointF(10, 16), QPointF(23, 24));
      p.setBrush(QColor(0, 220, 0));
      for (const QPointF& c : {QPointF(9, 16), QPointF(24, 8), QPointF(24, 24)}) p.drawEllipse(c, 3.5, 3.5);
      break;
    }
  }
}

}  // namespace

QPushButton* FolderButton(QWidget* parent) { return PictureButton(parent, DrawFolder); }
QPushButton* PlayButton(QWidget* parent) { return PictureButton(parent, DrawPlay); }

QPixmap PageIcon(int page) {
  return Picture([page](QPainter& p) { DrawPage(p, page); }, 32);
}

}  // namespace orvik
