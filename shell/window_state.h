#pragma once

#include <QString>

class QWidget;

namespace orvik {

// The main window's size and place between runs, in a small file of its own (an INI file that Qt
// writes), apart from the settings store.

// Gives window the size and place kept in path; false, changing nothing, when there is none to
// be had (the first start, or a file that cannot be read).
bool RestoreWindowState(QWidget& window, const QString& path);
// Keeps window's size, place and maximised state in path, making its folder; false when the
// file could not be written.
bool SaveWindowState(const QWidget& window, const QString& path);

}  // namespace orvik
