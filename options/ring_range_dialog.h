#pragma once

#include <QDialog>

#include "base/startup.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvik {

// Asks for one range-ring distance to add or remove: a whole number from 1 to the largest distance
// of the unit (24 miles, 38 kilometres).
class RingRangeDialog final : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { Add, Remove };
  static constexpr const char* kNumberMessage = "Please enter a positive whole number.";

  RingRangeDialog(Mode mode, int laUnit, UserPrompts& prompts, QWidget* parent = nullptr);

  // Runs the dialog modally: the accepted distance, or -1 when the user cancels.
  int Run();

  QLineEdit& Number() const { return *number_; }
  QLabel& Prompt() const { return *prompt_; }
  QLabel& Unit() const { return *unit_; }
  QPushButton& AcceptButton() const { return *accept_; }
  QPushButton& CancelButton() const { return *cancel_; }

 private:
  void TryAccept();

  int laUnit_;
  UserPrompts& prompts_;
  unsigned lastRead_ = 0;  // the number last read
  QLabel* prompt_ = nullptr;
  QLineEdit* number_ = nullptr;
  QLabel* unit_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace orvik
