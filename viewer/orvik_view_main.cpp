// OrvikView, the viewer of recorded data files.

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QWidget>

#include "shell/platform_paths.h"
#include "viewer/view_placement.h"

namespace {

// The viewer's window; it keeps its placement in the store. The chart is not built yet.
class ViewWindow final : public QLabel {
 public:
  ViewWindow() : QLabel(QStringLiteral("Recorded data files cannot be shown by this build yet.")) {
    setWindowTitle(QStringLiteral("OrvikView"));
    orvik::RegistryStore store(orvik::platform_paths::UserStoreFile());
    const orvik::ViewPlacement p = orvik::ReadViewPlacement(store);
    setGeometry(p.x, p.y, p.width, p.height);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    orvik::RegistryStore store(orvik::platform_paths::UserStoreFile());
    const QRect g = geometry();
    orvik::WriteViewPlacement(store, {g.x(), g.y(), g.height(), g.width()});
    event->accept();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("OrvikView");
  ViewWindow window;
  window.show();
  return QApplication::exec();
}
