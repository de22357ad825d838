#pragma once

#include <QString>
#include <memory>

class QWidget;

namespace orvik {

// A small window without a title bar that tells the user to wait while the user-interface thread
// is kept busy: line 1 in "Verdana" 32 pixels bold over line 2 in "Verdana" 24 pixels, centred
// on the screen, 276 × 91 dialog units. Both programs use it; user-interface thread only.
class BusyNotice {
 public:
  // parent, when given, picks the screen the notice is centred on.
  explicit BusyNotice(QWidget* parent = nullptr);
  ~BusyNotice();
  BusyNotice(const BusyNotice&) = delete;
  BusyNotice& operator=(const BusyNotice&) = delete;

  // Sets both lines, centres the window, shows it and paints it at once, because the work that
  // follows does not let the event loop run. Opening an open notice changes its lines.
  void Open(const QString& line1, const QString& line2);
  // Destroys the window; nothing when it is not open.
  void Close();

  bool IsOpen() const { return window_ != nullptr; }
  // The window while it is open, else null.
  QWidget* Window() const;

 private:
  class Popup;
  QWidget* parent_;
  std::unique_ptr<Popup> window_;
};

}  // namespace orvik
