#include "pdf_words.h"

#include <QProcess>
#include <QRegularExpression>

namespace orvik::test {

namespace {

QString RunPdftotext(const QStringList& arguments) {
  QProcess pdftotext;
  pdftotext.start(QStringLiteral("pdftotext"), arguments);
  if (!pdftotext.waitForFinished(30'000) || pdftotext.exitCode() != 0) return {};
  return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

}  // namespace

std::vector<PdfWord> PdfWords(const QString& path) {
  const QString html = RunPdftotext({QStringLiteral("-bbox"), path, QStringLiteral("-")});
  static const QRegularExpression tag(QStringLiteral(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  std::vector<PdfWord> words;
  int page = -1;
  for (const QRegularExpressionMatch& m : tag.globalMatch(html)) {
    if (m.captured(0).startsWith(QStringLiteral("<page"))) {
      ++page;
      continue;
    }
    const QRectF box(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                     QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    words.push_back({m.captured(5), box, page});
  }
  return words;
}

QString PdfText(const QString& path) { return RunPdftotext({QStringLiteral("-layout"), path, QStringLiteral("-")}); }

}  // namespace orvik::test
