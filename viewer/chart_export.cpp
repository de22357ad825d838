#include "viewer/chart_export.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QTextStream>
#include <vector>

#include "base/clock.h"
#include "display/c_strip.h"
#include "viewer/csv_export.h"
#include "viewer/view_chart.h"

namespace orvik {

namespace {

const QString kExport = QStringLiteral("export");
const QString kSize = QStringLiteral("size");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kFit = QStringLiteral("fit");

// The largest picture drawn: 20,000 pixels a side, 100 megapixels in all.
constexpr int kMaxSide = 20'000;
constexpr qint64 kMaxPixels = 100'000'000;

// Writes bytes to path in one go, replacing it only once they are all written.
bool WriteWhole(const QString& path, const QByteArray& bytes, QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

}  // namespace

void AddViewerOptions(QCommandLineParser& parser) {
  parser.addOption({kExport,
                    QStringLiteral("Write the chart or the readings to <out>; the format follows its ending: "
                                   ".png, .svg, .pdf (an A4 page, as printed) or .csv."),
                    QStringLiteral("out")});
  parser.addOption(
      {kSize, QStringLiteral("Picture size in pixels for PNG and SVG (default 1200x600)."), QStringLiteral("WxH")});
  parser.addOption(
      {kFrom, QStringLiteral("Start of the stretch of the day exported (default 00:00)."), QStringLiteral("HH:MM")});
  parser.addOption(
      {kTo, QStringLiteral("End of the stretch of the day exported (default 24:00)."), QStringLiteral("HH:MM")});
  parser.addOption({kFit, QStringLiteral("Fit the value axis to the readings exported.")});
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("Orvik data files to show (Source-MMDDYYYY.orvik), at most 8; without "
                                              "one OrvikView asks for one."),
                               QStringLiteral("[FILE...]"));
}

std::optional<int> ParseTimeOfDay(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^(\\d\\d):(\\d\\d)(?::(\\d\\d))?$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const int hour = m.captured(1).toInt();
  const int minute = m.captured(2).toInt();
  const int second = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
  if (minute > 59 || second > 59 || hour > 24 || (hour == 24 && (minute > 0 || second > 0))) return std::nullopt;
  return (hour * kSecondsPerHour) + (minute * kSecondsPerMinute) + second;
}

std::optional<ExportRequest> ExportRequestFrom(const QCommandLineParser& parser, QString& error) {
  if (!parser.isSet(kExport)) {
    for (const QString& o : {kSize, kFrom, kTo, kFit}) {
      if (parser.isSet(o)) {
        error = QStringLiteral("--%1 goes with --export").arg(o);
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  ExportRequest r;
  r.output = parser.value(kExport);
  const QString suffix = QFileInfo(r.output).suffix().toLower();
  if (suffix == QLatin1String("png")) {
    r.format = ExportRequest::Format::kPng;
  } else if (suffix == QLatin1String("svg")) {
    r.format = ExportRequest::Format::kSvg;
  } else if (suffix == QLatin1String("pdf")) {
    r.format = ExportRequest::Format::kPdf;
  } else if (suffix == QLatin1String("csv")) {
    r.format = ExportRequest::Format::kCsv;
  } else {
    error = QStringLiteral("--export %1: the file must end in .png, .svg, .pdf or .csv").arg(r.output);
    return std::nullopt;
  }
  if (parser.isSet(kSize)) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch m = form.match(parser.value(kSize));
    const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
    if (w < 16 || h < 16 || w > kMaxSide || h > kMaxSide || static_cast<qint64>(w) * h > kMaxPixels) {
      error = QStringLiteral("--size %1: give WxH in pixels, each from 16 to %2, at most %3 pixels in all")
                  .arg(parser.value(kSize))
                  .arg(kMaxSide)
                  .arg(kMaxPixels);
      return std::nullopt;
    }
    r.size = QSize(w, h);
  }
  for (const auto& [name, field] : {std::pair{kFrom, &r.from}, std::pair{kTo, &r.to}}) {
    if (!parser.isSet(name)) continue;
    const std::optional<int> t = ParseTimeOfDay(parser.value(name));
    if (!t) {
      error = QStringLiteral("--%1 %2: give a time of day as HH:MM, from 00:00 to 24:00").arg(name, parser.value(name));
      return std::nullopt;
    }
    *field = *t;
  }
  if (r.to <= r.from) {
    error = QStringLiteral("--to must come after --from");
    return std::nullopt;
  }
  r.fit = parser.isSet(kFit);
  r.files = parser.positionalArguments();
  if (r.files.isEmpty()) {
    error = QStringLiteral("--export needs at least one data file");
    return std::nullopt;
  }
  return r;
}

int RunExport(const ExportRequest& request, QTextStream& errors) {
  QString error;
  if (request.format == ExportRequest::Format::kCsv) {
    std::vector<CsvFile> files;
    for (const QString& f : request.files) files.push_back({QFile::encodeName(f).toStdString()});
    std::string why;
    // The CSV's times are whole seconds: 24:00 is the day's last second.
    if (!WriteReadingsCsv(files, request.from, std::min(request.to, 86'399),
                          QFile::encodeName(request.output).toStdString(), why)) {
      errors << "OrvikView: " << QString::fromLocal8Bit(why) << Qt::endl;
      return 1;
    }
    return 0;
  }

  CStrip chart;
  chart.resize(request.size);
  ViewChart view(chart);
  QStringList labels;
  for (const QString& path : request.files) {
    const FileLoad load = view.Add(path);
    switch (load.outcome) {
      case FileLoad::Outcome::kLoaded:
        break;
      case FileLoad::Outcome::kFolder:
        errors << "OrvikView: " << path << " is a folder, not a data file" << Qt::endl;
        return 1;
      case FileLoad::Outcome::kTooMany:
        errors << "OrvikView: at most " << ViewChart::kMaxFiles << " files are drawn together" << Qt::endl;
        return 1;
      case FileLoad::Outcome::kCannotOpen:
        errors << "OrvikView: File not found: " << path << Qt::endl;
        return 1;
    }
    if (load.readings == 0) errors << "OrvikView: no readings in " << path << Qt::endl;
    labels << view.Label(view.FileCount() - 1);
  }
  view.SetFitValues(request.fit);
  const TimeWindow whole = view.Whole();
  const double dayStart = whole.Start();
  view.Show({dayStart + (request.to / double{kSecondsPerDay}), (request.to - request.from) / double{kSecondsPerDay}});

  const QRectF target(QPointF(0, 0), QSizeF(request.size));
  // One file is named in the caption; several, in the legend.
  const QString caption = labels.size() == 1 ? labels.constFirst() : QString();
  switch (request.format) {
    case ExportRequest::Format::kPng: {
      chart.SetCaption(caption);
      QImage image(request.size, QImage::Format_RGB32);
      QPainter painter(&image);
      chart.Render(painter, target);
      painter.end();
      QBuffer png;
      png.open(QIODevice::WriteOnly);
      if (!image.save(&png, "PNG")) {
        errors << "OrvikView: cannot make the PNG picture" << Qt::endl;
        return 1;
      }
      if (!WriteWhole(request.output, png.data(), error)) break;
      return 0;
    }
    case ExportRequest::Format::kSvg: {
      chart.SetCaption(caption);
      QBuffer svg;
      svg.open(QIODevice::WriteOnly);
      QSvgGenerator generator;
      generator.setOutputDevice(&svg);
      generator.setSize(request.size);
      generator.setViewBox(QRect(QPoint(0, 0), request.size));
      generator.setTitle(labels.join(QStringLiteral(", ")));
      generator.setDescription(QStringLiteral("Electric field in kV/m over the day, drawn by OrvikView"));
      QPainter painter(&generator);
      chart.Render(painter, target);
      painter.end();
      if (!WriteWhole(request.output, svg.data(), error)) break;
      return 0;
    }
    case ExportRequest::Format::kPdf: {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(request.output);
      printer.setPageSize(QPageSize(QPageSize::A4));
      printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
      printer.setDocName(QFileInfo(request.files.constLast()).fileName());
      printer.setCreator(QStringLiteral("OrvikView"));
      if (!view.PrintOn(printer) || !QFileInfo(request.output).isFile()) {
        error = QStringLiteral("cannot write %1").arg(request.output);
        break;
      }
      return 0;
    }
    case ExportRequest::Format::kCsv:
      break;
  }
  errors << "OrvikView: " << error << Qt::endl;
  return 1;
}

}  // namespace orvik
