#pragma once

#include <QObject>
#include <QWidget>

#include "base/notice_poster.h"

namespace orvik {

// Warning boxes posted from any thread: each is queued to the user-interface thread and shown
// there as a box that does not hold up the program, in the order posted. Posting returns at once.
class QtNoticePoster final : public NoticePoster {
 public:
  // The boxes belong to parent, which lives on the user-interface thread and outlives every
  // thread that posts.
  explicit QtNoticePoster(QWidget* parent) : parent_(parent) {}
  void PostWarning(const std::string& text, const std::string& title) override;

 private:
  QWidget* parent_;
};

}  // namespace orvik
