#pragma once

#include <string>
#include <vector>

namespace orvik {

// The readings of data files as one CSV table:
//   time,kV/m,status,source
// one row per data line, in file order, file after file. The time is ISO 8601: the date from the
// file's name and the line's time of day ("2013-07-04T14:03:07"), or the time of day alone
// ("14:03:07") when the name carries no date. The value is the line's own, without a "+"; the
// source is the source name in the file's name, or the file name. Lines that are not data lines
// are left out; like the chart, a file is read up to its 172,800th line.
struct CsvFile {
  std::string path;
};

// The rows of times of day from `from` to `to` seconds (both included; 0 and 86,399 for the
// whole day). Writes outPath; false with error set when a file cannot be read or the table
// cannot be written.
bool WriteReadingsCsv(const std::vector<CsvFile>& files, int from, int to, const std::string& outPath,
                      std::string& error);

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

}  // namespace orvik
