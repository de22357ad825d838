#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "replay/storms.h"
#include "settings/settings.h"

class QCommandLineParser;
class QPrinter;
class QTextStream;

namespace orvik {

// A storm report: for each day file, its storms (from the first alarm to the all clear) with
// their alarms, closest detection, detections per ring, the field's extremes and a chart; the
// day's time under each alarm; and, for several days, a season table. Printed black on white.
//
// The alarms come from Orvik's event log when one is given, else from replaying the file through
// the alarm code with the settings of the file's source in the settings store.
class StormReport {
 public:
  // One day file's part of the report.
  struct Day {
    QString path;
    std::string source;
    LocalTime date;
    std::vector<replay::Storm> storms;
    std::array<replay::WallSeconds, 4> underAlarm{};
    std::string ringRanges;  // of the source's settings
    bool kilometres = false;
    bool fromLog = false;
    bool lightningReplayed = true;  // false for a file of one line a second
  };

  // The settings are read from a copy of the store at storeFile, which stays as it is; the
  // defaults when there is none.
  explicit StormReport(const std::string& storeFile);

  // Adds the day file at path: the alarms logged in the event log at events, or replayed when
  // events is empty. False, with error set, when a file cannot be read or is not named
  // "<source>-MMDDYYYY.orvik".
  bool Add(const QString& path, const QString& events, QString& error);
  const std::vector<Day>& Days() const { return days_; }

  // Prints the report on printer's pages. False when a page cannot be started or ended.
  bool Print(QPrinter& printer) const;

 private:
  QTemporaryDir copy_;
  std::optional<Settings> settings_;
  std::vector<Day> days_;
};

// OrvikView --report OUT.pdf FILE... [--events LOG]
struct StormReportRequest {
  QString output;
  QString events;
  QStringList files;
};
void AddReportOptions(QCommandLineParser& parser);
// The report the parsed command line asks for; none without --report. error is set (and none
// given) when the options are wrong.
std::optional<StormReportRequest> StormReportRequestFrom(const QCommandLineParser& parser, QString& error);
// Writes the report as an A4 PDF, with the settings of storeFile. Returns the exit status: 0
// done, 1 failed (the reason written to errors).
int RunStormReport(const StormReportRequest& request, const std::string& storeFile, QTextStream& errors);

}  // namespace orvik
