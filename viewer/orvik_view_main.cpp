// OrvikView, the viewer of recorded data files: one file, plotted over 24 hours, printed on one
// page. Started with the file's path, or alone, when it asks for the file.

#include <QApplication>

#include "settings/platform_paths.h"
#include "viewer/view_window.h"
#include "viewer/viewer_dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(orvik::view_text::ProgramName());

  orvik::QtViewerDialogs dialogs;
  const std::string storeFile = orvik::platform_paths::UserStoreFile();
  const QString path = orvik::PathToShow(QApplication::arguments().mid(1), dialogs, storeFile);
  if (path.isEmpty()) return 0;

  orvik::ViewWindow window(dialogs, storeFile, path);
  QObject::connect(&window, &orvik::ViewWindow::FirstLoadFailed, &app, [] { QApplication::exit(1); });
  window.show();
  return QApplication::exec();
}
