// OrvikView, the viewer of recorded data files: one file, plotted over 24 hours, printed on one
// page. Started with the file's path, or alone, when it asks for the file.

#include <QApplication>

#include "display/program_command_line.h"
#include "settings/platform_paths.h"
#include "viewer/view_window.h"
#include "viewer/viewer_dialogs.h"

namespace {

// OrvikView's options and arguments, all in this one place.
void SetUpCommandLine(QCommandLineParser& parser) {
  parser.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("The data file to show (Source-MMDDYYYY.orvik); without it "
                                              "OrvikView asks for one."),
                               QStringLiteral("[file]"));
}

}  // namespace

int main(int argc, char** argv) {
  orvik::ProgramCommandLine commandLine(orvik::view_text::ProgramName(),
                                        QStringLiteral("Shows a day of field readings recorded by Orvik."), 1);
  SetUpCommandLine(commandLine.Parser());
  if (const std::optional<int> status = commandLine.Parse(argc, argv)) return *status;
  if (!commandLine.CheckDisplay()) return 1;

  QApplication app(argc, argv);
  QApplication::setApplicationName(orvik::view_text::ProgramName());

  orvik::QtViewerDialogs dialogs;
  const std::string storeFile = orvik::platform_paths::UserStoreFile();
  const QString path = orvik::PathToShow(commandLine.Parser().positionalArguments(), dialogs, storeFile);
  if (path.isEmpty()) return 0;

  orvik::ViewWindow window(dialogs, storeFile, path);
  QObject::connect(&window, &orvik::ViewWindow::FirstLoadFailed, &app, [] { QApplication::exit(1); });
  window.show();
  return QApplication::exec();
}
