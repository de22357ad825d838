#pragma once

#include <string>

namespace orvik {

// Messages for the user raised on threads that must not wait for the user (a reader thread writing
// its data file, for one). The GUI queues each as a warning box shown by the user-interface
// thread, in the order posted; posting returns at once. Tests record the notices.
class NoticePoster {
 public:
  virtual ~NoticePoster() = default;
  virtual void PostWarning(const std::string& text, const std::string& title) = 0;
};

}  // namespace orvik
