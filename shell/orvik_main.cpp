// Orvik, the monitoring program: start-up, the single instance, and the main window for the
// program's whole run.

#include <QApplication>
#include <QDir>

#include "acquisition/usb_driver.h"
#include "alarms/alsa_sound_player.h"
#include "base/instance_lock.h"
#include "base/startup.h"
#include "base/version.h"
#include "settings/platform_paths.h"
#include "settings/settings.h"
#include "shell/main_window.h"
#include "shell/qt_prompts.h"
#include "shell/termination_signals.h"

int main(int argc, char** argv) {
  // Before anything else, so that a kill during start-up still ends through the close sequence.
  orvik::TerminationSignals::Install();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orvik");

  orvik::QtPrompts prompts;
  orvik::InstanceLock lock;
  if (!orvik::StartUp(prompts, lock, orvik::platform_paths::LockFolder())) return 1;

  orvik::Settings settings(orvik::platform_paths::UserSettingsLocation());
  const std::unique_ptr<orvik::UsbDriver> usbDriver = orvik::MakeFtdiUsbDriver();
  orvik::AlsaSoundPlayer soundPlayer;
  const std::string viewer = QDir(QApplication::applicationDirPath()).filePath("OrvikView").toLocal8Bit().toStdString();

  orvik::MainWindow window({settings, orvik::SystemClock::Instance(), prompts, *usbDriver, soundPlayer, lock,
                            orvik::kProductVersion, viewer});
  orvik::TerminationSignals terminations;
  QObject::connect(&terminations, &orvik::TerminationSignals::Received, &window,
                   &orvik::MainWindow::CloseWithoutAsking);
  window.Initialise();
  window.show();
  if (window.HasEnded()) return 0;
  return QApplication::exec();
}
