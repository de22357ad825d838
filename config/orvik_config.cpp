#include "config/orvik_config.h"

#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvik {
namespace {

// A problem found in the file, with the line it is on.
struct Problem {
  int line = 0;
  std::string what;
};

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads one [[action]] table into action; returns a problem, or nothing.
std::optional<Problem> ReadAction(const toml::table& table, int number, ActionConfig& action) {
  const std::string where = "action " + std::to_string(number) + ": ";
  for (const auto& [key, value] : table) {
    const std::string_view name = key.str();
    if (name != "name" && name != "events" && name != "command" && name != "time_limit") {
      return Problem{LineOf(value),
                     where + "unknown key " + Quoted(name) + " (an action has name, events, command and time_limit)"};
    }
  }

  if (const toml::node* name = table.get("name")) {
    if (!name->is_string() || name->as_string()->get().empty()) {
      return Problem{LineOf(*name), where + "name must be a text that is not empty"};
    }
    action.name = name->as_string()->get();
  }

  const toml::node* events = table.get("events");
  if (events == nullptr) return Problem{LineOf(table), where + "events is missing"};
  const toml::array* eventList = events->as_array();
  if (eventList == nullptr || eventList->empty()) {
    return Problem{LineOf(*events), where + "events must be a list of event names, for example [\"lightning-active\"]"};
  }
  for (const toml::node& event : *eventList) {
    const std::optional<std::string> text = event.value<std::string>();
    const std::optional<MonitorEvent> known = text ? EventNamed(*text) : std::nullopt;
    if (!known) {
      std::string what = where + "unknown event " + (text ? Quoted(*text) : std::string("(not a text)"));
      what += "; the events are ";
      for (const MonitorEvent e : kAllMonitorEvents) {
        if (e != MonitorEvent::Started) what += ", ";
        what += EventName(e);
      }
      return Problem{LineOf(event), what};
    }
    action.events.push_back(*known);
  }

  const toml::node* command = table.get("command");
  if (command == nullptr) return Problem{LineOf(table), where + "command is missing"};
  const toml::array* words = command->as_array();
  if (words == nullptr || words->empty()) {
    return Problem{LineOf(*command), where + "command must be a list of texts: the executable, then its arguments"};
  }
  for (const toml::node& word : *words) {
    const std::optional<std::string> text = word.value<std::string>();
    if (!text) return Problem{LineOf(word), where + "every word of command must be a text"};
    if (text->find('\0') != std::string::npos) return Problem{LineOf(word), where + "a word of command holds a NUL"};
    action.command.push_back(*text);
  }
  if (action.command.front().empty()) return Problem{LineOf(*command), where + "the executable's name is empty"};

  if (const toml::node* limit = table.get("time_limit")) {
    const std::optional<std::int64_t> seconds = limit->value_exact<std::int64_t>();
    if (!seconds || *seconds < 1 || *seconds > ActionConfig::kLongestTimeLimit.count()) {
      return Problem{LineOf(*limit), where + "time_limit must be a whole number of seconds from 1 to " +
                                         std::to_string(ActionConfig::kLongestTimeLimit.count())};
    }
    action.timeLimit = std::chrono::seconds(*seconds);
  }
  if (action.name.empty()) action.name = std::filesystem::path(action.command.front()).filename().string();
  return std::nullopt;
}

std::optional<Problem> ReadActions(const toml::table& root, OrvikConfig& config) {
  const toml::node* node = root.get("action");
  if (node == nullptr) return std::nullopt;
  const toml::array* tables = node->as_array();
  if (tables == nullptr) return Problem{LineOf(*node), "action must be written as [[action]] tables"};
  int number = 0;
  for (const toml::node& entry : *tables) {
    ++number;
    const toml::table* table = entry.as_table();
    if (table == nullptr) return Problem{LineOf(entry), "action must be written as [[action]] tables"};
    ActionConfig action;
    if (auto problem = ReadAction(*table, number, action)) return problem;
    config.actions.push_back(std::move(action));
  }
  return std::nullopt;
}

}  // namespace

ConfigReading ParseOrvikConfig(std::string_view text, std::string_view path) {
  ConfigReading reading;
  reading.found = true;
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    reading.problem = std::string(path) + " line " + std::to_string(error.source().begin.line) + ": " +
                      std::string(error.description());
    return reading;
  }
  for (const auto& [key, value] : root) {
    if (key.str() != "action") {
      reading.problem =
          std::string(path) + " line " + std::to_string(LineOf(value)) + ": unknown table or key " + Quoted(key.str());
      return reading;
    }
  }
  if (auto problem = ReadActions(root, reading.config)) {
    reading.config = {};
    reading.problem = std::string(path) + " line " + std::to_string(problem->line) + ": " + problem->what;
  }
  return reading;
}

ConfigReading ReadOrvikConfig(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file.is_open()) text << file.rdbuf();
  if (!file.is_open() || file.bad()) {
    ConfigReading reading;
    reading.found = true;
    reading.problem = path + ": cannot be read";
    return reading;
  }
  return ParseOrvikConfig(text.str(), path);
}

}  // namespace orvik
