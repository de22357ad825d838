#pragma once

#include <QWidget>

#include "base/startup.h"

namespace orvik {

// Message boxes drawn with Qt, on the user-interface thread.
class QtPrompts final : public UserPrompts {
 public:
  explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void ShowMessage(BoxKind kind, const std::string& text, const std::string& title) override;

 private:
  QWidget* parent_;
};

}  // namespace orvik
