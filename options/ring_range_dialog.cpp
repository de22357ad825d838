/*
 * Runs a small modal dialog that asks for one ring distance. Accept goes to TryAccept, which
 * closes the dialog only when the number last read lies within the unit's range, and Run then
 * hands that number to the caller.
 */
#include "options/ring_range_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "options/ring_list.h"

namespace orvik {

RingRangeDialog::RingRangeDialog(Mode mode, int laUnit, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), laUnit_(laUnit), prompts_(prompts) {
  const bool add = mode == Mode::Add;
  setWindowTitle(add ? QStringLiteral("Add Range") : QStringLiteral("Remove Range"));
  auto* grid = new QGridLayout(this);
  prompt_ = new QLabel(
      add ? QStringLiteral("Enter the ring range to add:") : QStringLiteral("Enter the ring range to remove:"), this);
  grid->addWidget(prompt_, 0, 0, 1, 2);
  number_ = new QLineEdit(QStringLiteral("0"), this);
  number_->setAlignment(Qt::AlignCenter);
  number_->setMaximumWidth(80);
  grid->addWidget(number_, 1, 0);
  // A unit other than 0 or 1 gets a blank label, though its limit and message are those of
  // kilometres.
  unit_ = new QLabel(laUnit == 0 ? QStringLiteral("Mi") : laUnit == 1 ? QStringLiteral("Km") : QString(), this);
  grid->addWidget(unit_, 1, 1);
  accept_ = new QPushButton(QStringLiteral("Accept"), this);
  accept_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  // Left auto-default, Cancel would become the button that Enter presses whenever it had the
  // focus.
  cancel_->setAutoDefault(false);
  grid->addWidget(accept_, 0, 2);
  grid->addWidget(cancel_, 1, 2);
  connect(accept_, &QPushButton::clicked, this, &RingRangeDialog::TryAccept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// The cast cannot overflow, as TryAccept lets through nothing above MaxRange, 38 at most.
int RingRangeDialog::Run() { return exec() == QDialog::Accepted ? static_cast<int>(lastRead_) : -1; }

void RingRangeDialog::TryAccept() {
  bool ok = false;
  // toUInt turns down an empty text, a minus sign and a fraction.
  const unsigned value = number_->text().trimmed().toUInt(&ok);
  if (ok) {
    lastRead_ = value;
  } else {
    prompts_.ShowMessage(UserPrompts::BoxKind::Error, kNumberMessage, "Orvik-1 Options");
  }
  // For unit 0 the limit is 24, so 24 closes the dialog, while 25 brings up the range message and
  // keeps it open.
  const int max = ring_list::MaxRange(laUnit_);
  if (lastRead_ >= 1 && lastRead_ <= static_cast<unsigned>(max)) {
    accept();
    return;
  }
  prompts_.ShowMessage(UserPrompts::BoxKind::Error,
                       "The maximum range value is " + std::to_string(max) + " " + ring_list::RangeUnitWord(laUnit_) +
                           ".  Please enter a value within that range.",
                       "Range Error");
}

}  // namespace orvik
