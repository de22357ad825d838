#include "shell/window_state.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

namespace orvik {

namespace {

constexpr const char* kGeometryKey = "MainWindow/geometry";

}  // namespace

bool RestoreWindowState(QWidget& window, const QString& path) {
  if (!QFileInfo::exists(path)) return false;
  const QSettings state(path, QSettings::IniFormat);
  if (state.status() != QSettings::NoError) return false;
  const QByteArray geometry = state.value(QLatin1String(kGeometryKey)).toByteArray();
  return !geometry.isEmpty() && window.restoreGeometry(geometry);
}

bool SaveWindowState(const QWidget& window, const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSettings state(path, QSettings::IniFormat);
  state.setValue(QLatin1String(kGeometryKey), window.saveGeometry());
  state.sync();
  return state.status() == QSettings::NoError;
}

}  // namespace orvik
