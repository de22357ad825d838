#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvik {

// The command line of a tool without Qt, one argument at a time: an option's value is the part
// after '=' of "--name=value" or the next argument. The tool decides what each name means and
// says what is wrong in its own words; the messages of the two common mistakes are made here.
class CommandLineCursor {
 public:
  explicit CommandLineCursor(const std::vector<std::string>& args, std::size_t first = 0) : args_(args), next_(first) {}

  // Moves to the next argument; false when there is none left.
  bool Next();
  // The argument without the "=value" of a "--name=value".
  const std::string& Name() const { return name_; }
  // The argument as it was given.
  const std::string& Whole() const { return args_[current_]; }
  // The option's value: after '=', or the next argument, which is then used up. Without one,
  // false with error "NAME needs a value".
  bool Value(std::string& into, std::string& error);
  // For an option that takes no value: false with error "NAME takes no value" after a "--name=".
  bool NoValue(std::string& error) const;

 private:
  const std::vector<std::string>& args_;
  std::size_t next_;
  std::size_t current_ = 0;
  std::string name_;
  std::optional<std::string> inlineValue_;
};

}  // namespace orvik
