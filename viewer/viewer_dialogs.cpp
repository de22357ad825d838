#include "viewer/viewer_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include "viewer/view_window.h"

namespace orvik {

QString QtViewerDialogs::ChooseDataFile(QWidget* parent, const QString& initialFolder) {
  QFileDialog dialog(parent, view_text::OpenTitle(), initialFolder, view_text::OpenFilter());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("orvik"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

bool QtViewerDialogs::ChoosePrinter(QWidget* parent, QPrinter& printer) {
  // The printer and the number of copies; no page range and no selection. Printing to a PDF file
  // stays on offer, so that a machine without a printer can still print.
  QPrintDialog dialog(&printer, parent);
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                    QAbstractPrintDialog::PrintCollateCopies);
  return dialog.exec() == QDialog::Accepted;
}

void QtViewerDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, view_text::ProgramName(), text);
}

void QtViewerDialogs::ShowAbout(QWidget* parent) {
  QMessageBox::about(parent, view_text::AboutTitle(), view_text::AboutText());
}

}  // namespace orvik
