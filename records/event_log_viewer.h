#pragma once

#include <QDialog>
#include <functional>

#include "records/event_log.h"
#include "records/event_log_pager.h"

class QFrame;
class QListWidget;
class QPushButton;
class QScrollBar;

namespace orvik {

// The "Event Log Viewer" window: twenty rows of the event log, a scroll bar in percent, and the
// "Close Viewer", "Refresh" and "Clear Log" buttons. It holds the log open from its construction
// to its destruction and pages through it with EventLogPager; run it modally with exec(), and the
// main window's timer and the reader threads go on meanwhile.
//
// Keys (whichever control has the focus): Up, Down, Page Up, Page Down, Home, End. The scroll bar's
// arrows step a line, its shaft a page, the mouse wheel three lines; a dragged thumb moves the view
// when it is let go.
class EventLogViewer final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Event Log Viewer";
  // Asks whether to clear the log; true for Yes.
  using ClearQuestion = std::function<bool(QWidget* parent)>;

  explicit EventLogViewer(EventLog& log, QWidget* parent = nullptr);
  ~EventLogViewer() override;

  // Replaces the Yes/No box of "Clear Log" (tests answer it themselves).
  void SetClearQuestion(ClearQuestion question) { clearQuestion_ = std::move(question); }

  const EventLogPager& Pager() const { return pager_; }
  QListWidget& List() { return *list_; }
  QScrollBar& ScrollBar() { return *scroll_; }
  QFrame& Separator() { return *separator_; }
  QPushButton& CloseButton() { return *close_; }
  QPushButton& RefreshButton() { return *refresh_; }
  QPushButton& ClearButton() { return *clear_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayOut();
  // Runs a command of the pager and shows its page and scroll bar.
  void Run(void (EventLogPager::*command)());
  void ShowPage();
  void OnScrollAction(int action);
  void OnThumbReleased();
  void ClearLog();

  EventLogPager pager_;
  QListWidget* list_;
  QScrollBar* scroll_;
  QFrame* separator_;
  QPushButton* close_;
  QPushButton* refresh_;
  QPushButton* clear_;
  ClearQuestion clearQuestion_;
};

}  // namespace orvik
