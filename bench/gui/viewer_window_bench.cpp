// OrvikView's time from a path to the chart on the screen, for a full data file (172,800 lines):
// at start-up (window made, shown, first paint, load, chart painted) and through File → Open
// (load into a window already shown, chart painted). Drawn on the offscreen platform.
//
// Then the redraw of that day at 1200 × 600 pixels: the whole day, zoomed to five minutes, and
// panned by a quarter of those five minutes (the step of an arrow key); and the export of the day
// to PNG by the program itself, from process start to file written.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/field_value.h"
#include "display/c_strip.h"
#include "records/data_file.h"
#include "support/temp_dir.h"
#include "viewer/view_chart.h"
#include "viewer/view_window.h"
#include "viewer/viewer_dialogs.h"

namespace {

using namespace orvik;

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "viewer_window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
}

// A full data file in a folder with its own settings store.
struct Files {
  Files() {
    std::string text;
    for (std::size_t i = 0; i < LoadedDay::kMaxPoints; ++i) {
      const double value = 8 * std::sin(static_cast<double>(i) / 5000.0);
      const int second = static_cast<int>(i % 86'400);
      text +=
          DataLine(LocalTime{2013, 7, 4, second / 3600, second / 60 % 60, second % 60, 0}, ValueText(value).View(), 0)
              .View();
    }
    test::WriteFile(dir.File("Data Source 1-07042013.orvik"), text);
  }
  QString Data() const { return QString::fromStdString(dir.File("Data Source 1-07042013.orvik")); }
  std::string Store() const { return dir.File("registry.reg"); }
  test::TempDir dir;
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

class OpenThePath final : public ViewerDialogs {
 public:
  QString ChooseDataFile(QWidget* /*parent*/, const QString& /*initialFolder*/) override { return TheFiles().Data(); }
  bool ChoosePrinter(QWidget* /*parent*/, QPrinter& /*printer*/) override { return false; }
  void ShowMessage(QWidget* /*parent*/, const QString& /*text*/) override {}
  void ShowAbout(QWidget* /*parent*/) override {}
};

// Notes when the chart is painted with points in it.
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(CStrip& chart) : chart_(chart) { chart.installEventFilter(this); }
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint && !chart_.Model().Trace(0).Empty()) painted = true;
    return false;
  }
  bool painted = false;

 private:
  CStrip& chart_;
};

void RunUntil(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// These machines are shared: each case runs three times, and the least time is reported with the
// mean, as the one least disturbed by other work. Each iteration times itself.
void Repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(3)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void BM_StartUpPathToChartShown(benchmark::State& state) {
  EnsureApplication();
  OpenThePath dialogs;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    ViewWindow window(dialogs, TheFiles().Store(), TheFiles().Data());
    PaintWatch watch(window.Chart());
    window.show();
    RunUntil(watch.painted);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    window.hide();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUpPathToChartShown)->Apply(Repeated);

void BM_FileOpenToChartShown(benchmark::State& state) {
  EnsureApplication();
  OpenThePath dialogs;
  ViewWindow window(dialogs, TheFiles().Store(), TheFiles().Data());
  {
    PaintWatch first(window.Chart());
    window.show();
    RunUntil(first.painted);
  }
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch(window.Chart());
    window.OpenFile();
    RunUntil(watch.painted);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_FileOpenToChartShown)->Apply(Repeated);

// A chart of the full day at 1200 × 600, drawn into an image as often as asked; zoomed shows five
// minutes at noon, panned moves them by a quarter on every draw (back and forth).
enum class Redraw { kWholeDay, kZoomed, kPanned };
void RedrawDay(benchmark::State& state, Redraw redraw) {
  EnsureApplication();
  CStrip chart;
  chart.resize(1200, 600);
  ViewChart view(chart);
  view.Add(TheFiles().Data());
  constexpr double kFiveMinutes = 5.0 / 1440;
  if (redraw != Redraw::kWholeDay) view.Show({1460.5 + kFiveMinutes, kFiveMinutes});
  QImage image(1200, 600, QImage::Format_RGB32);
  double step = kFiveMinutes / 4;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    if (redraw == Redraw::kPanned) {
      view.Pan(step);
      step = -step;
    }
    QPainter painter(&image);
    chart.Render(painter, QRectF(0, 0, 1200, 600));
    painter.end();
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
}
void BM_RedrawWholeDay(benchmark::State& state) { RedrawDay(state, Redraw::kWholeDay); }
void BM_RedrawZoomedToFiveMinutes(benchmark::State& state) { RedrawDay(state, Redraw::kZoomed); }
void BM_PanFiveMinutesAndRedraw(benchmark::State& state) { RedrawDay(state, Redraw::kPanned); }
BENCHMARK(BM_RedrawWholeDay)->Apply(Repeated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawZoomedToFiveMinutes)->Apply(Repeated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanFiveMinutesAndRedraw)->Apply(Repeated)->Unit(benchmark::kMicrosecond);

// OrvikView --export out.png on the full day, run as a program: start, load, draw, write, exit.
void BM_ExportDayToPngProcess(benchmark::State& state) {
  EnsureApplication();
  const QString program = QCoreApplication::applicationDirPath() + "/OrvikView";
  const QString out = QString::fromStdString(TheFiles().dir.File("day.png"));
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QProcess viewer;
    viewer.start(program, {"--export", out, TheFiles().Data()});
    if (!viewer.waitForFinished(60'000) || viewer.exitCode() != 0) {
      state.SkipWithError("OrvikView --export failed (is it built?)");
      return;
    }
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_ExportDayToPngProcess)->Apply(Repeated);

}  // namespace
