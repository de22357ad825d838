#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;
class QTextStream;

namespace orvik {

// OrvikView's command line: the files to show, and the export that draws them into a file and
// ends, with no window and no display.
//
//   OrvikView [FILE...]
//   OrvikView --export OUT.png|OUT.svg|OUT.pdf|OUT.csv [--size WxH] [--from HH:MM] [--to HH:MM]
//             [--fit] FILE...
struct ExportRequest {
  enum class Format { kPng, kSvg, kPdf, kCsv };
  QString output;
  Format format = Format::kPng;
  // PNG and SVG: the picture in pixels. PDF is the printed page (A4), CSV has no size.
  QSize size{1200, 600};
  // Seconds of the day, from 0 to 86,400 (24:00): the stretch of the day drawn or written.
  int from = 0;
  int to = 86'400;
  bool fit = false;  // the value axis fitted to the readings drawn
  QStringList files;
};

// The options and arguments above (help and version come with ProgramCommandLine).
void AddViewerOptions(QCommandLineParser& parser);
// The export the parsed command line asks for; none without --export. error is set (and none
// given) when the options are wrong.
std::optional<ExportRequest> ExportRequestFrom(const QCommandLineParser& parser, QString& error);
// "HH:MM" or "HH:MM:SS" from 00:00 to 24:00 as seconds of the day; none when not.
std::optional<int> ParseTimeOfDay(const QString& text);

// Carries the export out (a QApplication must exist; the offscreen platform will do): PNG and SVG
// as the window draws the chart, captioned with the file's name when there is one (several are
// named by the legend); PDF as File → Print prints it
// on an A4 page; CSV as WriteReadingsCsv writes it. Returns the exit status: 0 done, 1 failed
// (the reason written to errors). A file without readings is drawn, with a warning.
int RunExport(const ExportRequest& request, QTextStream& errors);

}  // namespace orvik
