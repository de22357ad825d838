#include "shell/qt_prompts.h"

#include <QMessageBox>

namespace orvik {

void QtPrompts::ShowMessage(BoxKind kind, const std::string& text, const std::string& title) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (kind) {
    case BoxKind::Plain:
      break;
    case BoxKind::Information:
      icon = QMessageBox::Information;
      break;
    case BoxKind::Error:
      icon = QMessageBox::Critical;
      break;
    case BoxKind::Question:
      icon = QMessageBox::Question;
      break;
  }
  QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent_);
  box.exec();
}

}  // namespace orvik
