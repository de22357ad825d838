#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvik {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the user-interface thread, so that a kill,
// Ctrl+C, or the end of the terminal or session ends the program through its close sequence. The
// handler only writes a byte to a pipe; a socket notifier on the pipe's other end raises Received.
// Signals that arrive before an event loop runs wait in the pipe for the next watcher.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  // Takes the three signals over; one instance per process. Returns false (and raises nothing) when
  // the pipe or the handlers cannot be set up.
  static bool Install();

  // Watches the pipe on the thread that creates this object.
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  // SIGTERM, SIGINT or SIGHUP arrived; raised once for each arrival.
  void Received(int signal);

 private:
  void Drain();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvik
