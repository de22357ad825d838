#include "viewer/storm_report.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <string>

#include "records/data_file.h"
#include "support/temp_dir.h"
#include "viewer/pdf_words.h"

namespace orvik {
namespace {

using test::TempDir;
using test::WriteFile;

constexpr int kHour = 3600;

// A day file's lines, one a second from first to last (seconds of the day), at +1.00 kV/m but
// where low says -7.50.
std::string Readings(int first, int last, int lowFrom = -1, int lowTo = -1) {
  std::string text;
  for (int s = first; s <= last; ++s) {
    const bool low = s >= lowFrom && s < lowTo;
    text += DataLine(LocalTime{2026, 12, 15, s / kHour, s / 60 % 60, s % 60, 0}, low ? "-7.50" : "+1.00", 0).View();
  }
  return text;
}

// The report's text with every run of blanks made one space, and ligatures undone.
QString ReportText(const QString& pdf) {
  QString text = test::PdfText(pdf);
  text.replace(QChar(0xFB01), QStringLiteral("fi"));
  text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
  return text;
}

class StormReportTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }
  TempDir dir_;
};

TEST_F(StormReportTest, EachLoggedStormWithItsAlarmsDetectionsFieldAndTheDaysAndSeasonTotals) {
  {
    Settings settings({Path("registry.reg"), "/opt/orvik/", Path("data")});
    settings.sources[0].dataSourceName = "Mill 1";
    settings.sources[0].ringRanges = "5, 10, 20";
    settings.sources[0].daDuration = 2;
    ASSERT_TRUE(settings.Save());
  }
  WriteFile(Path("Mill 1-12152026.orvik"),
            Readings(11 * kHour + 50 * 60, 13 * kHour - 1, 12 * kHour + 5 * 60, 12 * kHour + 6 * 60));
  WriteFile(Path("Mill 1-12162026.orvik"), Readings(7 * kHour + 55 * 60, 8 * kHour + 10 * 60));
  WriteFile(Path("OrvikEvents.log"),
            "12/14/2026 12:00:00 Mill 1 High Field Alarm Active.\r\n"  // another day
            "12/15/2026 11:59:00 Mill 2 High Field Alarm Active.\r\n"  // another source
            "12/15/2026 12:00:00 Mill 1 High Field Alarm Active.\r\n"
            "12/15/2026 12:03:10 Mill 1 Lightning Detected at 6 miles.\r\n"
            "12/15/2026 12:03:10 Mill 1 Lightning Alarm Active.\r\n"
            "12/15/2026 12:04:00 Mill 1 Lightning Detected at 3 miles.\r\n"
            "12/15/2026 12:05:00 Mill 1 Lightning Detected at 4 miles.\r\n"
            "12/15/2026 12:06:00 Mill 1 Lightning Detected at 12 miles.\r\n"
            "12/15/2026 12:10:00 Mill 1 High Field Alarm Clear.\r\n"
            "12/15/2026 12:20:00 Mill 1 Lightning Alarm Clear.\r\n"
            "12/15/2026 12:40:00 Mill 1 Delta Alarm Active.\r\n"
            "12/15/2026 12:41:00 Mill 1 Delta Alarm Active.\r\n"
            "12/15/2026 12:50:00 Mill 1 Very High Field Alarm Active.\r\n"
            "12/16/2026 08:00:00 Mill 1 High Field Alarm Active.\r\n"
            "12/16/2026 08:05:00 Mill 1 High Field Alarm Clear.\r\n");

  const QString pdf = QString::fromStdString(Path("report.pdf"));
  QString errors;
  QTextStream stream(&errors);
  const StormReportRequest request{
      pdf,
      QString::fromStdString(Path("OrvikEvents.log")),
      {QString::fromStdString(Path("Mill 1-12152026.orvik")), QString::fromStdString(Path("Mill 1-12162026.orvik"))}};
  ASSERT_EQ(RunStormReport(request, Path("registry.reg"), stream), 0) << errors.toStdString();
  const QString text = ReportText(pdf);
  ASSERT_FALSE(text.isEmpty()) << "no text read from the report (pdftotext comes with poppler-utils)";

  // Every line the times and counts follow from the log above: a storm from its first alarm to the
  // all clear; the delta alarm, which logs no clear, for its 2 minutes from its last Active; an
  // alarm on at the file's end until its last line.
  for (const char* line : {
           "Storm 1 of 3: Mill 1, 12/15/2026",
           "From 12:00:00 to 12:20:00, 0:20:00 long",
           "High field 12:00:00 12:10:00 0:10:00",
           "Lightning 12:03:10 12:20:00 0:16:50",
           "Closest detection: 3 miles at 12:04:00",
           "Detections per ring: 0-5 miles: 2, 5-10 miles: 1, 10-20 miles: 1",
           "Field: lowest -7.50 kV/m, highest +1.00 kV/m",
           "Storm 2 of 3: Mill 1, 12/15/2026",
           "From 12:40:00 to 12:43:00, 0:03:00 long",
           "Delta 12:40:00 12:43:00 0:03:00",
           "Storm 3 of 3: Mill 1, 12/15/2026",
           "Very high field 12:50:00 12:59:59 0:09:59 on when the file ends",
           "Detections per ring: none",
           "Day summary: Mill 1, 12/15/2026",
           "Alarms as Orvik's event log recorded them",
           "Storms: 3",
           "Storm 1 of 1: Mill 1, 12/16/2026",
           "From 08:00:00 to 08:05:00, 0:05:00 long",
           "Season: 2 days",
           "12/15/2026 Mill 1 3 0:10:00 0:09:59 0:03:00 0:16:50 3 miles",
           "12/16/2026 Mill 1 1 0:05:00 0:00:00 0:00:00 0:00:00 -",
           "All days 4 0:15:00 0:09:59 0:03:00 0:16:50",
       }) {
    EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line;
  }
  EXPECT_FALSE(text.contains("11:59:00")) << "Mill 2's alarm is not Mill 1's";
  EXPECT_FALSE(text.contains("Storm 4")) << "nor is the day before's";
}

TEST_F(StormReportTest, WithoutALogTheFileIsReplayedFromTheCommandLine) {
  // Fair weather but +8.00 kV/m, above the very high field setpoint, from 12:00 to 12:10: a jump
  // that raises the delta alarm too.
  std::string day;
  for (int s = 11 * kHour; s < 13 * kHour; ++s) {
    const bool storm = s >= 12 * kHour && s < 12 * kHour + 600;
    day += DataLine(LocalTime{2026, 12, 15, s / kHour, s / 60 % 60, s % 60, 0}, storm ? "+8.00" : "+0.50", 0).View();
  }
  WriteFile(Path("Mill 1-12152026.orvik"), day);
  const QString pdf = QString::fromStdString(Path("replayed.pdf"));

  QProcess viewer;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(Path("config")));  // no store: the defaults
  viewer.setProcessEnvironment(environment);
  const char* binDir = std::getenv("ORVIK_TEST_BIN_DIR");
  viewer.start(QString::fromLocal8Bit(binDir != nullptr ? binDir : ".") + "/OrvikView",
               {"--report", pdf, QString::fromStdString(Path("Mill 1-12152026.orvik"))});
  ASSERT_TRUE(viewer.waitForFinished(60'000));
  ASSERT_EQ(viewer.exitCode(), 0) << viewer.readAllStandardError().toStdString();

  const QString text = ReportText(pdf);
  EXPECT_TRUE(text.contains("Storm 1 of 1: Mill 1, 12/15/2026")) << text.toStdString();
  EXPECT_TRUE(text.contains("Alarms as a replay of the file gives them"));
  EXPECT_TRUE(text.contains("One line a second: lightning detection needs high resolution logging."));
  // The alarms start within the checks' delay of 12:00 and end after the field falls at 12:10.
  const QRegularExpressionMatch from =
      QRegularExpression(QStringLiteral("From 12:00:(\\d\\d) to 12:(\\d\\d):\\d\\d")).match(text);
  ASSERT_TRUE(from.hasMatch()) << text.toStdString();
  EXPECT_LT(from.captured(1).toInt(), 30);
  EXPECT_GE(from.captured(2).toInt(), 10);
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Delta 12:00:\\d\\d"))));
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Very high field 12:00:\\d\\d"))));
  EXPECT_TRUE(text.contains("Field: lowest +0.50 kV/m, highest +8.00 kV/m")) << "the alarms outlast the +8.00";

  // Refused: a report that is not a PDF, and none without files.
  for (const QStringList& arguments : {QStringList{"--report", "out.png", "x.orvik"}, QStringList{"--report", "a.pdf"},
                                       QStringList{"--events", "OrvikEvents.log", "x.orvik"}}) {
    viewer.start(QString::fromLocal8Bit(binDir != nullptr ? binDir : ".") + "/OrvikView", arguments);
    ASSERT_TRUE(viewer.waitForFinished(60'000));
    EXPECT_EQ(viewer.exitCode(), 2) << arguments.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace orvik
