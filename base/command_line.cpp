#include "base/command_line.h"

namespace orvik {

bool CommandLineCursor::Next() {
  if (next_ >= args_.size()) return false;
  current_ = next_++;
  name_ = args_[current_];
  inlineValue_.reset();
  if (const std::size_t eq = name_.find('='); name_.starts_with("--") && eq != std::string::npos) {
    inlineValue_ = name_.substr(eq + 1);
    name_.resize(eq);
  }
  return true;
}

bool CommandLineCursor::Value(std::string& into, std::string& error) {
  if (inlineValue_) {
    into = *inlineValue_;
  } else if (next_ < args_.size()) {
    into = args_[next_++];
  } else {
    error = name_ + " needs a value";
    return false;
  }
  return true;
}

bool CommandLineCursor::NoValue(std::string& error) const {
  if (!inlineValue_) return true;
  error = name_ + " takes no value";
  return false;
}

}  // namespace orvik
