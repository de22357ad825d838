#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <optional>

namespace orvik {

// A desktop program's command line, read with Qt's parser before the application object exists,
// so that --help, --version and a mistake need no display. The program adds its own options and
// positional arguments to Parser() before Parse().
class ProgramCommandLine {
 public:
  // program is the name the texts use ("Orvik"); summary the help text's first line. At most
  // maxPositionals arguments that are no option are accepted.
  ProgramCommandLine(QString program, const QString& summary, int maxPositionals);

  QCommandLineParser& Parser() { return parser_; }
  const QCommandLineParser& Parser() const { return parser_; }

  // Reads argv. nullopt when the program goes on; otherwise its exit status: 0 after the help or
  // the version has been written to standard output, 2 after a mistake (an unknown option, a
  // missing value, an argument too many) has been explained on standard error.
  std::optional<int> Parse(int argc, char** argv);

  // Whether Qt can reach a screen: a platform chosen (-platform or QT_QPA_PLATFORM) or a display
  // named (DISPLAY or WAYLAND_DISPLAY). Without one Qt would abort in its platform plugin; this
  // writes one line saying so to standard error and returns false.
  bool CheckDisplay() const;

 private:
  QString program_;
  int maxPositionals_;
  QCommandLineParser parser_;
  QCommandLineOption help_;
  QCommandLineOption version_;
  QCommandLineOption platform_;
};

}  // namespace orvik
