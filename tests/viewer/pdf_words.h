#pragma once

#include <QRectF>
#include <QString>
#include <vector>

namespace orvik::test {

// A word of a PDF's text and where it lies on its page (points from the top left).
struct PdfWord {
  QString text;
  QRectF box;
  int page = 0;
};

// The words of every page of the PDF at path, read back with pdftotext (poppler-utils); empty
// when it cannot be read.
std::vector<PdfWord> PdfWords(const QString& path);

// The text of every page, as pdftotext lays it out.
QString PdfText(const QString& path);

}  // namespace orvik::test
