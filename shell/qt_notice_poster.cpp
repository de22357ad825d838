#include "shell/qt_notice_poster.h"

#include <QMessageBox>

namespace orvik {

void QtNoticePoster::PostWarning(const std::string& text, const std::string& title) {
  QWidget* parent = parent_;
  QMetaObject::invokeMethod(
      parent,
      [parent, text = QString::fromLocal8Bit(text), title = QString::fromLocal8Bit(title)] {
        auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
      },
      Qt::QueuedConnection);
}

}  // namespace orvik
