#include "display/program_command_line.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "base/version.h"

namespace orvik {

namespace {

void Write(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  (void)std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

bool EnvironmentNames(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

ProgramCommandLine::ProgramCommandLine(QString program, const QString& summary, int maxPositionals)
    : program_(std::move(program)),
      maxPositionals_(maxPositionals),
      help_(parser_.addHelpOption()),
      version_(parser_.addVersionOption()),
      platform_(QStringLiteral("platform"), QStringLiteral("Qt's platform plugin (for example offscreen)."),
                QStringLiteral("name")) {
  parser_.setApplicationDescription(summary);
  // Qt's own options are single-dash words (-platform offscreen), so no option is a cluster of
  // one-letter ones.
  parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  platform_.setFlags(QCommandLineOption::HiddenFromHelp);
  parser_.addOption(platform_);
}

std::optional<int> ProgramCommandLine::Parse(int argc, char** argv) {
  // The help text's usage line and --version name the program as the application object knows
  // it: a short-lived one under the program's plain name, whatever path started it.
  QByteArray name = program_.toLocal8Bit();
  int nameCount = 1;
  char* nameOnly[] = {name.data(), nullptr};
  const QCoreApplication naming(nameCount, nameOnly);
  QCoreApplication::setApplicationName(program_);
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));

  QStringList arguments{program_};
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const QString tryHelp = QStringLiteral("Try '%1 --help' for more information.\n").arg(program_);
  if (!parser_.parse(arguments)) {
    Write(stderr, QStringLiteral("%1: %2\n").arg(program_, parser_.errorText()) + tryHelp);
    return 2;
  }
  if (parser_.isSet(help_)) {
    Write(stdout, parser_.helpText());
    return 0;
  }
  // The parser's help option brings --help-all along; the one Qt option the programs take is
  // -platform.
  if (parser_.isSet(QStringLiteral("help-all"))) {
    Write(stdout, parser_.helpText() + QStringLiteral("\nQt options:\n  -platform <name>  ") + platform_.description() +
                      QLatin1Char('\n'));
    return 0;
  }
  if (parser_.isSet(version_)) {
    Write(stdout, QStringLiteral("%1 %2\n").arg(program_, QCoreApplication::applicationVersion()));
    return 0;
  }
  if (parser_.positionalArguments().size() > maxPositionals_) {
    const QString extra = parser_.positionalArguments().at(maxPositionals_);
    Write(stderr, QStringLiteral("%1: Unexpected argument '%2'.\n").arg(program_, extra) + tryHelp);
    return 2;
  }
  return std::nullopt;
}

bool ProgramCommandLine::CheckDisplay() const {
  if (parser_.isSet(platform_) || EnvironmentNames("QT_QPA_PLATFORM") || EnvironmentNames("DISPLAY") ||
      EnvironmentNames("WAYLAND_DISPLAY")) {
    return true;
  }
  Write(stderr, QStringLiteral("%1: no display to show its window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                               "start it from a desktop session\n")
                    .arg(program_));
  return false;
}

}  // namespace orvik
