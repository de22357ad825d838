// Orvik, the monitoring program: start-up, the single instance, and the window.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "settings/settings.h"
#include "shell/instance_lock.h"
#include "shell/platform_paths.h"
#include "shell/qt_prompts.h"
#include "shell/startup.h"
#include "shell/version.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orvik");

  orvik::QtPrompts prompts;
  orvik::InstanceLock lock;
  if (!orvik::StartUp(prompts, lock, orvik::platform_paths::LockFolder())) return 1;

  orvik::Settings settings(orvik::platform_paths::UserSettingsLocation());
  settings.Load();

  // The monitoring display is not built yet: the window shows what this build does.
  QWidget window;
  window.setWindowTitle(QStringLiteral("Veltor Electric Field Monitor v") +
                        QString::fromStdString(orvik::ShortVersion(orvik::kProductVersion)));
  window.setStyleSheet("background: black; color: white;");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(
      QStringLiteral("Settings loaded from %1.\nData sources, charts and alarms are not part of this build yet.")
          .arg(QString::fromStdString(settings.Store().FilePath()))));
  window.resize(640, 240);
  window.show();
  const int result = QApplication::exec();

  settings.Save();
  lock.Release();
  return result;
}
