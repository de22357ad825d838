/*
 * Builds a storm report from day files and prints it as a PDF. The command line options become a
 * request; running it makes one StormReport, adds the files in turn, which works out a day's
 * storms and time under alarm, and then prints all the days together. The settings are loaded
 * once, at construction, and shared by the files added. Printing starts a page for each storm,
 * then one for the day's summary, and ends with a season table when there is more than one day.
 */
#include "viewer/storm_report.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QTextStream>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "acquisition/chart_time.h"
#include "display/c_strip.h"
#include "settings/platform_paths.h"
#include "viewer/view_chart.h"
#include "viewer/view_span.h"

namespace orvik {

namespace {

using replay::AlarmKind;
using replay::WallSeconds;

// The option names are shared by the adding and the reading of the options, so that the two agree.
const QString kReport = QStringLiteral("report");
const QString kEvents = QStringLiteral("events");

// The stretch of the day drawn before a storm's start and after its end.
constexpr WallSeconds kChartMargin = 600;

// Lightning breaks out to the return at the end, which also answers for a value that no case
// names.
QString KindName(AlarmKind kind) {
  switch (kind) {
    case AlarmKind::HighField:
      return QStringLiteral("High field");
    case AlarmKind::VeryHighField:
      return QStringLiteral("Very high field");
    case AlarmKind::Delta:
      return QStringLiteral("Delta");
    case AlarmKind::Lightning:
      break;
  }
  return QStringLiteral("Lightning");
}

// Keeps what follows the first 11 characters of the wall text, so it depends on that text's fixed
// layout; substr throws std::out_of_range if the text is shorter than that.
QString TimeText(WallSeconds time) { return QString::fromStdString(replay::WallText(time).substr(11)); }
// DurationText takes days, so the seconds are divided by 86,400: 5,400 s becomes 0.0625.
QString Length(WallSeconds seconds) {
  return QString::fromStdString(DurationText(static_cast<double>(seconds) / 86'400));
}
// Month first, month and day filled up to two digits: 5 March 2024 gives 03/05/2024.
QString DateText(const LocalTime& d) {
  return QStringLiteral("%1/%2/%3")
      .arg(d.month, 2, 10, QLatin1Char('0'))
      .arg(d.day, 2, 10, QLatin1Char('0'))
      .arg(d.year);
}
QString DayTitle(const StormReport::Day& day) {
  return QStringLiteral("%1, %2").arg(QString::fromLocal8Bit(day.source), DateText(day.date));
}
QString Distance(int distance, bool kilometres) {
  return QStringLiteral("%1 %2").arg(distance).arg(kilometres ? QStringLiteral("km") : QStringLiteral("miles"));
}

// The source whose settings apply to a file: the one of that name, else the first.
std::size_t SourceNamed(const Settings& settings, const std::string& name) {
  for (std::size_t i = 0; i < settings.sources.size(); ++i) {
    if (settings.sources[i].dataSourceName == name) return i;
  }
  // Index 0 also stands for "not found", so a caller cannot tell the fallback from a match on the
  // first source.
  return 0;
}

// Writes lines of text down a page, and starts the next page when one is full.
class PageWriter {
 public:
  // The page is measured in the printer's device units, with 0.6 inch taken off on each side: 720
  // units at 1200 dpi. It is measured once, so all pages must have the same size and resolution.
  PageWriter(QPrinter& printer, QPainter& painter) : printer_(printer), painter_(painter) {
    const double dpi = printer.resolution();
    margin_ = 0.6 * dpi;
    page_ =
        QRectF(QPointF(0, 0), QSizeF(printer.width(), printer.height())).adjusted(margin_, margin_, -margin_, -margin_);
    y_ = page_.top();
  }
  double Dpi() const { return printer_.resolution(); }
  const QRectF& Page() const { return page_; }
  double Y() const { return y_; }
  // Moves the position without looking for room; the next Line starts a new page if it no longer
  // fits.
  void Skip(double inches) { y_ += inches * Dpi(); }

  // On failure the position stays as it was, and the caller must not go on as if it had an empty
  // page.
  bool NewPage() {
    if (!printer_.newPage()) return false;
    y_ = page_.top();
    return true;
  }
  // A line in the font; columns: the left edge of each text after the first, in inches.
  bool Line(const QStringList& texts, double points, bool bold = false, const std::vector<double>& columns = {}) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    // Measured for the printer and not the screen, as a size in points covers a different number
    // of device units at each resolution.
    const QFontMetricsF metrics(font, &printer_);
    // The page is changed before anything is drawn, so the texts of one line are not split over
    // two pages.
    if (y_ + metrics.lineSpacing() > page_.bottom() && !NewPage()) return false;
    // The font and pen are set again for each line, because the same painter is also handed to the
    // chart's printing.
    painter_.setFont(font);
    painter_.setPen(Qt::black);
    for (qsizetype i = 0; i < texts.size(); ++i) {
      // The first text stands at the margin and text i at columns[i - 1], so columns needs at
      // least one value fewer than there are texts, or at() throws. With {1.6, 2.6, 3.6} the third
      // text starts 2.6 inches in.
      const double left = page_.left() + (i == 0 ? 0 : columns.at(static_cast<std::size_t>(i - 1)) * Dpi());
      // drawText takes the baseline; adding the ascent makes y_ the top of the line.
      painter_.drawText(QPointF(left, y_ + metrics.ascent()), texts[i]);
    }
    y_ += metrics.lineSpacing();
    return true;
  }

 private:
  QPrinter& printer_;
  QPainter& painter_;
  double margin_ = 0;
  QRectF page_;
  // The top of the next line, in device units like page_.
  double y_ = 0;
};

}  // namespace

// copy_ owns the temporary folder and removes it with the report, so the copied store lasts as
// long as the settings that were given its path.
StormReport::StormReport(const std::string& storeFile) {
  const SettingsLocation user = platform_paths::UserSettingsLocation();
  const std::string copy = copy_.filePath(QStringLiteral("registry.reg")).toStdString();
  std::error_code code;
  // The steps run in this order and stop at the first that fails. The error_code forms report a
  // failure as false instead of throwing, so a missing store leads to the defaults and not to an
  // exception.
  const bool copied =
      copy_.isValid() && std::filesystem::exists(storeFile, code) && std::filesystem::copy_file(storeFile, copy, code);
  // Without a store to read: the defaults, from a store never saved.
  settings_.emplace(SettingsLocation{copy, user.installDir, user.dataDir});
  // settings_ has been filled on both paths by now, so Add may use it without a test.
  if (copied) settings_->Load();
}

// The day is put together in a local Day that joins days_ at the very end, so a failure on the way
// leaves the report as it was.
bool StormReport::Add(const QString& path, const QString& events, QString& error) {
  const std::optional<replay::DayFileName> name = replay::ReadDayFileName(QFile::encodeName(path).toStdString());
  if (!name) {
    error = QStringLiteral("%1 is not named as Orvik names its data files (Source-MMDDYYYY.orvik)").arg(path);
    return false;
  }
  Day day;
  day.path = path;
  day.source = name->sourceName;
  day.date = name->day;
  // The index found here serves both the ring and unit settings and the replay, so all of them
  // come from the same source even when the fallback to the first is taken.
  const std::size_t source = SourceNamed(*settings_, name->sourceName);
  const DataSourceSettings& s = settings_->sources.at(source);
  day.ringRanges = s.ringRanges;
  // A laUnit of 1 means kilometres; any other value is shown as miles.
  day.kilometres = s.laUnit == 1;

  replay::DayResult result;
  std::string why;
  // The replay runs even when an event log is given, because its last time and its resolution are
  // used below. A file that cannot be replayed is therefore refused in both cases.
  if (!replay::ReplayDay(*settings_, static_cast<int>(source), QFile::encodeName(path).toStdString(), result, why)) {
    error = QString::fromLocal8Bit(why);
    return false;
  }
  std::vector<replay::Episode> episodes = std::move(result.episodes);
  day.lightningReplayed = result.highResolution;
  if (!events.isEmpty()) {
    std::ifstream in(QFile::encodeName(events).toStdString(), std::ios::binary);
    if (!in) {
      error = QStringLiteral("cannot read the event log %1").arg(events);
      return false;
    }
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Without a last time from the replay the day is taken to end at 23:59:59, which is midnight
    // plus 86,399 s.
    const WallSeconds end = result.last != 0 ? result.last : replay::WallSecondsOf(name->day) + 86'399;
    // daDuration is multiplied by 60 to give seconds: 5 becomes 300.
    episodes =
        replay::LoggedEpisodes(log, name->sourceName, name->day, static_cast<WallSeconds>(s.daDuration * 60), end);
    day.fromLog = true;
  }
  // The time under alarm must be taken first, as the next step moves the episodes away.
  day.underAlarm = replay::TimeUnderAlarm(episodes);
  day.storms = replay::GroupStorms(std::move(episodes));
  days_.push_back(std::move(day));
  return true;
}

bool StormReport::Print(QPrinter& printer) const {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  PageWriter page(printer, painter);
  bool first = true;
  const auto newPage = [&] {
    // Beginning the painter has already opened the first page, so the first call just clears the
    // flag; asking the printer for a page then would leave a blank sheet in front.
    const bool ok = first || page.NewPage();
    first = false;
    return ok;
  };

  for (const Day& day : days_) {
    // The chart is never shown as a window and is filled by reading the day file a second time. It
    // is declared before view because view's destructor still calls it.
    CStrip chart;
    chart.resize(1000, 600);
    ViewChart view(chart);
    view.Add(day.path);
    // With fitted values, each Show below also scales the value axis to the stretch being drawn.
    view.SetFitValues(true);
    const double dayStart = view.Whole().Start();
    const WallSeconds midnight = replay::WallSecondsOf(day.date);
    // Chart times are days on one common day, so a wall time is carried over by its distance from
    // midnight: 06:00 is 21,600 s and gives dayStart + 0.25.
    const auto at = [&](WallSeconds t) { return dayStart + (static_cast<double>(t - midnight) / 86'400); };
    const QString unit = day.kilometres ? QStringLiteral("km") : QStringLiteral("miles");

    for (std::size_t i = 0; i < day.storms.size(); ++i) {
      const replay::Storm& storm = day.storms[i];
      if (!newPage()) return false;
      page.Line({QStringLiteral("Storm %1 of %2: %3").arg(i + 1).arg(day.storms.size()).arg(DayTitle(day))}, 14, true);
      page.Line({QStringLiteral("From %1 to %2, %3 long")
                     .arg(TimeText(storm.start), TimeText(storm.end), Length(storm.end - storm.start))},
                11);
      page.Skip(0.1);
      page.Line({QStringLiteral("Alarm"), QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Length")}, 10,
                true, {1.6, 2.6, 3.6});
      for (const replay::Episode& e : storm.alarms) {
        page.Line({KindName(e.kind), TimeText(e.start), TimeText(e.end), Length(e.end - e.start),
                   e.open ? QStringLiteral("on when the file ends") : QString()},
                  10, false, {1.6, 2.6, 3.6, 4.4});
      }
      page.Skip(0.1);
      const std::optional<replay::Detection> closest = replay::ClosestDetection(storm);
      page.Line({QStringLiteral("Closest detection: %1")
                     .arg(closest ? QStringLiteral("%1 at %2")
                                        .arg(Distance(closest->distance, day.kilometres), TimeText(closest->time))
                                  : QStringLiteral("none"))},
                10);
      // Each ring as the band from the ring inside it: "0-6 miles: 2, 6-12 miles: 1".
      QStringList rings;
      for (const auto& [ring, count] : replay::DetectionsPerRing(storm, day.ringRanges)) {
        // The inner edge is the largest range below this ring, or 0 for the innermost. With ranges
        // "6,12,20", ring 12 finds 6 and reads "6-12". Going through all the ranges makes their
        // order in the setting unimportant.
        int inner = 0;
        for (const QString& range : QString::fromStdString(day.ringRanges).split(QLatin1Char(','))) {
          // toInt gives 0 for text that is no number, which leaves inner unchanged.
          const int r = range.trimmed().toInt();
          if (r < ring) inner = std::max(inner, r);
        }
        // Ring 0 holds the detections beyond the rings, so it has no band to show.
        rings << (ring == 0 ? QStringLiteral("beyond the rings: %1").arg(count)
                            : QStringLiteral("%1-%2 %3: %4").arg(inner).arg(ring).arg(unit).arg(count));
      }
      page.Line({QStringLiteral("Detections per ring: %1")
                     .arg(rings.isEmpty() ? QStringLiteral("none") : rings.join(QStringLiteral(", ")))},
                10);
      // A window is given by its end and its length in days. The extremes are those of the storm
      // itself, without the margin that the chart gets.
      const std::optional<ValueSpan> field =
          ValuesInside(view.Points(0), {at(storm.end), static_cast<double>(storm.end - storm.start) / 86'400});
      page.Line({field ? QStringLiteral("Field: lowest %1 kV/m, highest %2 kV/m")
                             .arg(QString::asprintf("%+.2f", field->low), QString::asprintf("%+.2f", field->high))
                       : QStringLiteral("Field: no readings")},
                10);
      page.Skip(0.2);

      // The storm's chart, with some minutes either side.
      const WallSeconds from = storm.start - kChartMargin;
      // A storm from 14:00 to 14:30 is drawn from 13:50 to 14:40, a window of 3,000 s or about
      // 0.035 of a day.
      const WallSeconds to = storm.end + kChartMargin;
      view.Show({at(to), static_cast<double>(to - from) / 86'400});
      const double dpi = page.Dpi();
      const QRectF r = page.Page();
      // Three quarters as high as wide, or less when the text above has left less room on the
      // page.
      const double height = std::min(r.bottom() - page.Y(), r.width() * 0.75);
      // PrintInto takes inches while the page is held in device units, hence the divisions by dpi.
      view.PrintInto(painter, r.left() / dpi, page.Y() / dpi, r.width() / dpi, height / dpi,
                     QStringLiteral("%1 to %2").arg(TimeText(from), TimeText(to)));
    }

    // A day without storms still gets its summary page.
    if (!newPage()) return false;
    page.Line({QStringLiteral("Day summary: %1").arg(DayTitle(day))}, 14, true);
    page.Line({day.fromLog ? QStringLiteral("Alarms as Orvik's event log recorded them")
                           : QStringLiteral("Alarms as a replay of the file gives them, with the settings of source %1")
                                 .arg(QString::fromLocal8Bit(day.source))},
              10);
    // Said for a replay alone, where the file's resolution limits what can be detected; it keeps
    // the lightning time below from being read as a day without lightning.
    if (!day.fromLog && !day.lightningReplayed) {
      page.Line({QStringLiteral("One line a second: lightning detection needs high resolution logging.")}, 10);
    }
    page.Line({QStringLiteral("Storms: %1").arg(day.storms.size())}, 11);
    page.Skip(0.1);
    page.Line({QStringLiteral("Time under alarm")}, 10, true);
    for (const AlarmKind kind : replay::kAllAlarmKinds) {
      // The kind's number is its place in underAlarm, and at() throws for a kind beyond the
      // array's four places.
      page.Line({KindName(kind), Length(day.underAlarm.at(static_cast<std::size_t>(kind)))}, 10, false, {1.6});
    }
  }

  // For a single day the table would repeat the summary.
  if (days_.size() > 1) {
    if (!newPage()) return false;
    // Seven places for eight headings, as the first stands at the margin.
    const std::vector<double> columns = {1.0, 2.3, 2.9, 3.6, 4.4, 5.1, 5.9};
    page.Line({QStringLiteral("Season: %1 days").arg(days_.size())}, 14, true);
    page.Line(
        {QStringLiteral("Day"), QStringLiteral("Source"), QStringLiteral("Storms"), QStringLiteral("High"),
         QStringLiteral("Very high"), QStringLiteral("Delta"), QStringLiteral("Lightning"), QStringLiteral("Closest")},
        9, true, columns);
    std::array<WallSeconds, 4> total{};
    std::size_t storms = 0;
    for (const Day& day : days_) {
      std::optional<replay::Detection> closest;
      for (const replay::Storm& s : day.storms) {
        const std::optional<replay::Detection> c = replay::ClosestDetection(s);
        // Distances are compared within one day, so they share a unit. On a tie the earlier
        // storm's detection is kept.
        if (c && (!closest || c->distance < closest->distance)) closest = c;
      }
      QStringList row = {DateText(day.date), QString::fromLocal8Bit(day.source), QString::number(day.storms.size())};
      // The times are filled in by index, so the headings from High to Lightning must follow the
      // order of AlarmKind's values.
      for (std::size_t k = 0; k < total.size(); ++k) {
        row << Length(day.underAlarm.at(k));
        total.at(k) += day.underAlarm.at(k);
      }
      row << (closest ? Distance(closest->distance, day.kilometres) : QStringLiteral("-"));
      storms += day.storms.size();
      if (!page.Line(row, 9, false, columns)) return false;
    }
    // The sum ends one text short of the headings, as the closest distance has no total and its
    // unit may differ from day to day.
    QStringList sum = {QStringLiteral("All days"), QString(), QString::number(storms)};
    for (const WallSeconds t : total) sum << Length(t);
    page.Line(sum, 9, true, columns);
  }
  // The flag is still set when no day has asked for a page.
  if (first) page.Line({QStringLiteral("No days given.")}, 11);
  // Ending the painter finishes the document, so its result is part of the answer.
  return painter.end();
}

void AddReportOptions(QCommandLineParser& parser) {
  parser.addOption({kReport,
                    QStringLiteral("Write a storm report of the files to <out> (a PDF): each storm's alarms, "
                                   "detections, field and chart, each day's time under alarm, and a season table."),
                    QStringLiteral("out")});
  parser.addOption({kEvents,
                    QStringLiteral("With --report: take the alarms from this event log (OrvikEvents.log) instead "
                                   "of replaying the files with the settings store's settings."),
                    QStringLiteral("log")});
}

std::optional<StormReportRequest> StormReportRequestFrom(const QCommandLineParser& parser, QString& error) {
  if (!parser.isSet(kReport)) {
    // The log option on its own is refused, not silently ignored.
    if (parser.isSet(kEvents)) error = QStringLiteral("--events goes with --report");
    return std::nullopt;
  }
  StormReportRequest r;
  r.output = parser.value(kReport);
  r.events = parser.value(kEvents);
  r.files = parser.positionalArguments();
  // suffix() is what follows the last dot, here in lower case: "Storm.PDF" passes and
  // "storm.pdf.txt" does not.
  if (QFileInfo(r.output).suffix().toLower() != QLatin1String("pdf")) {
    error = QStringLiteral("--report %1: the report is a PDF, its name must end in .pdf").arg(r.output);
  } else if (r.files.isEmpty()) {
    error = QStringLiteral("--report needs at least one data file");
  } else {
    return r;
  }
  return std::nullopt;
}

int RunStormReport(const StormReportRequest& request, const std::string& storeFile, QTextStream& errors) {
  StormReport report(storeFile);
  for (const QString& file : request.files) {
    QString error;
    // The first file that fails ends the run before the printer is set up, so no report is written
    // that lacks a day.
    if (!report.Add(file, request.events, error)) {
      errors << "OrvikView: " << error << Qt::endl;
      return 1;
    }
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(request.output);
  printer.setPageSize(QPageSize(QPageSize::A4));
  // With no margins of the printer's own, the drawing area is the whole sheet and PageWriter's
  // margin is the one that counts.
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  printer.setDocName(QStringLiteral("Storm report"));
  printer.setCreator(QStringLiteral("OrvikView"));
  if (!report.Print(printer) || !QFileInfo(request.output).isFile()) {
    errors << "OrvikView: cannot write " << request.output << Qt::endl;
    return 1;
  }
  return 0;
}

}  // namespace orvik
