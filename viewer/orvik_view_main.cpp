// OrvikView, the viewer of recorded data files: files plotted over 24 hours, zoomed, read,
// printed on one page; or, with --export, drawn into a picture or table without a display.
// Started with the files' paths, or alone, when it asks for a file.

#include <QApplication>
#include <QTextStream>

#include "display/program_command_line.h"
#include "settings/platform_paths.h"
#include "viewer/chart_export.h"
#include "viewer/storm_report.h"
#include "viewer/view_chart.h"
#include "viewer/view_window.h"
#include "viewer/viewer_dialogs.h"

int main(int argc, char** argv) {
  orvik::ProgramCommandLine commandLine(
      orvik::view_text::ProgramName(),
      QStringLiteral(
          "Shows days of field readings recorded by Orvik; several files are overlaid by time of day.\n"
          "With --export, draws the chart (PNG, SVG, PDF) or writes the readings (CSV, ISO 8601 times)\n"
          "to a file and ends, with no window and no display needed; with --report, writes a storm report (PDF)."),
      static_cast<int>(orvik::ViewChart::kMaxFiles));
  orvik::AddViewerOptions(commandLine.Parser());
  orvik::AddReportOptions(commandLine.Parser());
  if (const std::optional<int> status = commandLine.Parse(argc, argv)) return *status;

  QTextStream errors(stderr);
  QString error;
  const std::optional<orvik::ExportRequest> request = orvik::ExportRequestFrom(commandLine.Parser(), error);
  std::optional<orvik::StormReportRequest> report;
  if (error.isEmpty()) report = orvik::StormReportRequestFrom(commandLine.Parser(), error);
  if (request && report) error = QStringLiteral("--export and --report are made one at a time");
  if (!error.isEmpty()) {
    errors << orvik::view_text::ProgramName() << ": " << error << "\nTry '" << orvik::view_text::ProgramName()
           << " --help' for more information." << Qt::endl;
    return 2;
  }
  if (request || report) {
    // An export or a report draws off the screen: it needs no display, and uses none that is
    // there, whatever the environment or the command line name.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int programOnly = 1;
    QApplication app(programOnly, argv);
    if (report) return orvik::RunStormReport(*report, orvik::platform_paths::UserStoreFile(), errors);
    return orvik::RunExport(*request, errors);
  }
  if (!commandLine.CheckDisplay()) return 1;

  QApplication app(argc, argv);
  QApplication::setApplicationName(orvik::view_text::ProgramName());

  orvik::QtViewerDialogs dialogs;
  const std::string storeFile = orvik::platform_paths::UserStoreFile();
  const QStringList paths = orvik::PathsToShow(commandLine.Parser().positionalArguments(), dialogs, storeFile);
  if (paths.isEmpty()) return 0;

  orvik::ViewWindow window(dialogs, storeFile, paths);
  QObject::connect(&window, &orvik::ViewWindow::FirstLoadFailed, &app, [] { QApplication::exit(1); });
  window.show();
  return QApplication::exec();
}
