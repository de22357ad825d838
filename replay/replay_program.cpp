#include "replay/replay_program.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "base/version.h"
#include "replay/day_replay.h"
#include "replay/episode_output.h"
#include "settings/platform_paths.h"
#include "settings/settings.h"

namespace orvik::replay {

namespace {

enum class Format { Csv, Json };

struct CommandLine {
  std::string settingsFile;          // the store file; the user's own when empty
  std::optional<int> source;         // 0 to 3
  std::vector<std::string> changes;  // "NAME=VALUE"
  Format format = Format::Csv;
  std::string output;  // standard output when empty
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
};

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& o, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto value = [&](std::string& into) {
      if (inlineValue) {
        into = *inlineValue;
      } else if (i + 1 < args.size()) {
        into = args[++i];
      } else {
        error = name + " needs a value";
        return false;
      }
      return true;
    };
    std::string text;
    if (!name.starts_with("-") || name == "-") {
      o.files.push_back(args[i]);
    } else if (name == "--settings") {
      if (!value(o.settingsFile)) return false;
    } else if (name == "--source") {
      if (!value(text)) return false;
      if (text.size() != 1 || text[0] < '1' || text[0] > '4') {
        error = "--source must be 1, 2, 3 or 4, not \"" + text + "\"";
        return false;
      }
      o.source = text[0] - '1';
    } else if (name == "--set") {
      if (!value(text)) return false;
      o.changes.push_back(text);
    } else if (name == "--format") {
      if (!value(text)) return false;
      if (text != "csv" && text != "json") {
        error = "--format must be csv or json, not \"" + text + "\"";
        return false;
      }
      o.format = text == "csv" ? Format::Csv : Format::Json;
    } else if (name == "--output" || name == "-o") {
      if (!value(o.output)) return false;
    } else if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else {
      error = "unknown option \"" + args[i] + "\"";
      return false;
    }
  }
  if (!o.help && !o.version && o.files.empty()) {
    error = "no data file given";
    return false;
  }
  return true;
}

// The settings Orvik had: the store file read from a copy, so that reading it changes nothing of
// it (a damaged store would be put aside, a missing key created), then the --set changes applied to
// every source.
class ReplaySettings {
 public:
  ReplaySettings() : dir_(MakeTempDir()) {}
  ~ReplaySettings() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ReplaySettings(const ReplaySettings&) = delete;
  ReplaySettings& operator=(const ReplaySettings&) = delete;

  bool Load(const CommandLine& o, std::string& error) {
    if (dir_.empty()) {
      error = "cannot make a temporary folder";
      return false;
    }
    const SettingsLocation user = platform_paths::UserSettingsLocation();
    const std::string store = o.settingsFile.empty() ? user.storeFile : o.settingsFile;
    const std::string copy = dir_ + "/registry.reg";
    std::error_code code;
    if (std::filesystem::exists(store, code)) {
      if (!std::filesystem::copy_file(store, copy, code)) {
        error = "cannot read the settings in " + store + ": " + code.message();
        return false;
      }
    } else if (!o.settingsFile.empty()) {
      error = "no settings file " + store;
      return false;
    }
    settings_.emplace(SettingsLocation{copy, user.installDir, user.dataDir});
    settings_->Load();
    for (const std::string& change : o.changes) {
      const std::size_t eq = change.find('=');
      if (eq == std::string::npos) {
        error = "--set needs NAME=VALUE, not \"" + change + "\"";
        return false;
      }
      const std::string name = change.substr(0, eq);
      for (DataSourceSettings& source : settings_->sources) {
        switch (SetSourceValue(source, name, std::string_view(change).substr(eq + 1))) {
          case SourceValueChange::Set:
            break;
          case SourceValueChange::UnknownName:
            error = "--set: \"" + name + "\" is not the name of an alarm setting";
            return false;
          case SourceValueChange::BadValue:
            error = "--set: \"" + change.substr(eq + 1) + "\" is not a value for \"" + name + "\"";
            return false;
        }
      }
    }
    return true;
  }

  Settings& Get() { return *settings_; }

 private:
  static std::string MakeTempDir() {
    std::error_code code;
    std::string pattern = (std::filesystem::temp_directory_path(code) / "orvik-replay-XXXXXX").string();
    return ::mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
  }

  std::string dir_;
  std::optional<Settings> settings_;
};

// The source whose settings apply to a file: the one given, else the one whose name the file's
// name carries, else the first.
int SourceFor(const Settings& settings, const CommandLine& o, const std::string& path) {
  if (o.source) return *o.source;
  if (const auto name = ReadDayFileName(path)) {
    for (int i = 0; i < kMaxDataSources; ++i) {
      if (settings.sources[static_cast<std::size_t>(i)].dataSourceName == name->sourceName) return i;
    }
  }
  return 0;
}

// Replays every file; complains of files at normal resolution once each.
bool ReplayFiles(Settings& settings, const CommandLine& o, std::vector<Episode>& episodes, std::ostream& err) {
  for (const std::string& path : o.files) {
    DayResult day;
    std::string error;
    if (!ReplayDay(settings, SourceFor(settings, o, path), path, day, error)) {
      err << "orvik-replay: " << error << '\n';
      return false;
    }
    if (!day.highResolution && day.readings > 0) {
      err << "orvik-replay: " << path
          << ": one line a second: the field alarms are replayed, but lightning detection needs a file "
             "written with high resolution logging\n";
    }
    if (day.unreadable > 0)
      err << "orvik-replay: " << path << ": " << day.unreadable << " lines that are not data lines left out\n";
    episodes.insert(episodes.end(), day.episodes.begin(), day.episodes.end());
  }
  return true;
}

int Write(const CommandLine& o, std::ostream& out, std::ostream& err, const std::function<void(std::ostream&)>& write) {
  if (o.output.empty()) {
    write(out);
    out.flush();
    return out ? 0 : 1;
  }
  std::ofstream file(o.output, std::ios::binary | std::ios::trunc);
  if (file) write(file);
  file.close();
  if (!file) {
    err << "orvik-replay: cannot write " << o.output << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

std::string HelpText() {
  return R"(Usage: orvik-replay [OPTIONS] FILE...
Replays data files recorded by Orvik (NAME-MMDDYYYY.orvik) through the alarm and lightning code
that Orvik runs, with the file's time as the clock, and writes the alarm episodes that would have
happened: source, kind, start, end, length, and the lightning detections with their distances.
Files written with high resolution logging replay every alarm; files with one line a second replay
the field alarms only, since lightning detection needs every reading.

Options:
  --settings FILE     the settings store to use (default: the user's own,
                      $XDG_CONFIG_HOME/orvik/registry.reg); it is read, never changed
  --source N          take the settings of data source N (1 to 4) for every file; by default a
                      file takes those of the source whose name its file name carries, else 1
  --set NAME=VALUE    change one alarm setting of every source, named as in the settings store,
                      for example --set "VHFA Setpoint=6.5" or --set "Ring Ranges=5, 10, 15";
                      may repeat
  --format csv|json   the form of the episodes (default csv)
  --output FILE, -o   write to FILE instead of standard output
  --help              show this text
  --version           show the version

Times are the local times the files and the event log show, "YYYY-MM-DD hh:mm:ss". An alarm still
on at the end of a file ends at its last line, marked open.
)";
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine o;
  std::string error;
  if (!ParseCommandLine(args, o, error)) {
    err << "orvik-replay: " << error << "\nTry \"orvik-replay --help\".\n";
    return 2;
  }
  if (o.help) {
    out << HelpText();
    return 0;
  }
  if (o.version) {
    out << "orvik-replay " << kVersionText << '\n';
    return 0;
  }
  ReplaySettings settings;
  if (!settings.Load(o, error)) {
    err << "orvik-replay: " << error << '\n';
    return 2;
  }
  std::vector<Episode> episodes;
  if (!ReplayFiles(settings.Get(), o, episodes, err)) return 1;
  return Write(o, out, err, [&](std::ostream& to) {
    if (o.format == Format::Csv) {
      WriteEpisodesCsv(to, episodes);
    } else {
      WriteEpisodesJson(to, episodes);
    }
  });
}

}  // namespace orvik::replay
