// The cost of redrawing a full strip chart (a day of one-second points) at the sizes the main
// window and the viewer use: whole (as printing and the viewer's overlay draw it) and as the
// screen repaints it each display cycle; against drawing the same points as one plain polyline;
// and of the column cut-down alone. Everything is drawn offscreen into an image.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "display/c_strip.h"
#include "display/column_decimation.h"

namespace {

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "strip_bench";
  static char* argv[] = {name, nullptr};
  // Never destroyed: a static application would go after Qt's own statics at exit, and once a
  // chart has been shown (which makes the input devices) its destructor would crash the program.
  static const QApplication* const app = new QApplication(argc, argv);
  static_cast<void>(app);
}

constexpr double kDay = 9000;
constexpr double kGap = 5.0 / 86'400;

// A day at one point a second, of one of two kinds, with the value range a user would pick:
// 0, restless fair weather: a slow swing, gusts and reading noise, on ±5 kV/m;
// 1, a day-long thunderstorm: a wandering field, precipitation noise and lightning jumps that
//    die away, on ±10 kV/m;
// 2, the worst case for drawing: readings scattered over the whole range from one second to
//    the next (a faulty mill), on ±5 kV/m.
struct Day {
  std::vector<orvik::ChartPoint> points;
  double range = 5;
};

Day MakeDay(std::int64_t kind) {
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> uniform(0, 1);
  Day day;
  day.range = kind == 1 ? 10 : 5;
  double slow = 0;
  double jump = 0;
  for (int i = 0; i < 86'400; ++i) {
    double value = 0;
    if (kind == 0) {
      slow = slow * 0.99 + noise(random) * 0.05;
      value = 2 * std::sin(i / 4000.0) + slow + noise(random) * 0.3;
    } else if (kind == 2) {
      value = noise(random) * 2.5;
    } else {
      slow = std::clamp(slow * 0.999 + noise(random) * 0.15, -8.0, 8.0);
      if (uniform(random) < 1.0 / 30) jump += (uniform(random) < 0.5 ? -1 : 1) * (2 + 4 * uniform(random));
      jump *= 0.9;
      value = slow + jump + noise(random) * 0.8;
    }
    day.points.push_back({kDay + i / 86'400.0, value});
  }
  return day;
}

// A chart as Orvik sets it up, holding a full day, its window that day.
struct FullChart {
  explicit FullChart(std::int64_t kind) : day(MakeDay(kind)) {
    EnsureApplication();
    chart = std::make_unique<orvik::CStrip>();
    chart->SetCaption(QStringLiteral("Data Source 1 (2 Clients Connected)"));
    chart->SetValueRange(-day.range, day.range);
    // As Orvik draws it: the line broken at gaps of over five seconds, the high and very high
    // field setpoints as lines, the unit and the selection frame.
    chart->SetGapLimit(kGap);
    chart->SetGuideLines({{5, Qt::yellow}, {-5, Qt::yellow}, {7, Qt::red}, {-7, Qt::red}});
    chart->SetValueUnit(QStringLiteral("kV/m"));
    chart->SetSelected(true);
    chart->AddPoints(0, day.points);
    chart->SetTimeWindow(kDay + 1, 1);
  }
  Day day;
  std::unique_ptr<orvik::CStrip> chart;
};

// These machines are shared: each case runs three times, and the least time is reported with the
// mean, as the one least disturbed by other work.
benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b) {
  return b->Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "day"});
  for (const std::int64_t kind : {0, 1, 2}) {
    b->Args({1000, 400, kind});
    b->Args({500, 216, kind});
    b->Args({1920, 900, kind});
  }
  Repeated(b)->Unit(benchmark::kMillisecond);
}

void BM_StripFullRedraw(benchmark::State& state) {
  FullChart full(state.range(2));
  QImage image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&image);
    full.chart->Render(painter, QRectF(image.rect()));
  }
  state.counters["points"] = static_cast<double>(full.chart->Model().Trace(0).Size());
  state.counters["bytes_per_chart"] = static_cast<double>(full.chart->Model().StorageBytes());
}
BENCHMARK(BM_StripFullRedraw)->Apply(Sizes);

// What the screen does once a display cycle, a new point a second: the repaint planned, and
// only the area it gives repainted, over the kept still layer (background, value grid and
// labels, caption). The window moves a pixel column every 45 s (a day over 1920 columns) to
// every 86 s (1000 columns): most cycles repaint nothing or a few columns, the others the whole
// chart. "repainted" is the share of cycles that repaint anything.
void BM_StripDisplayCycle(benchmark::State& state) {
  FullChart full(state.range(2));
  full.chart->resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  QImage image(full.chart->size(), QImage::Format_RGB32);
  full.chart->render(&image);
  double time = full.day.points.back().time;
  std::size_t next = 0;
  double area = 0;
  double repaints = 0;
  for (auto _ : state) {
    time += 1.0 / 86'400;
    const orvik::ChartPoint point{time, full.day.points[next++ % full.day.points.size()].value};
    full.chart->AddPoints(0, {&point, 1});
    const QRegion region = full.chart->PlanRepaint();
    // As on the screen, where update() with an empty region paints nothing (render() would take
    // an empty region for the whole widget).
    if (!region.isEmpty()) {
      full.chart->render(&image, QPoint(), region);
      ++repaints;
    }
    area += region.boundingRect().width() * region.boundingRect().height();
  }
  state.counters["repainted"] = repaints / static_cast<double>(state.iterations());
  state.counters["area_share"] =
      area / static_cast<double>(state.iterations()) / (static_cast<double>(image.width()) * image.height());
}
BENCHMARK(BM_StripDisplayCycle)->Apply(Sizes);

// The same at the monitor's first time knob position, five and a half minutes, on a shown chart
// whose repaints go through its window's backing store as on the screen: the window moves a pixel
// column every third of a second or so, and a display cycle comes once a second (a mill of 10
// sentences a second) or 6.86 times a second (68.6 sentences a second, what 9600 baud carries).
void BM_StripDisplayCycleShortWindow(benchmark::State& state) {
  FullChart full(1);
  const double span = 5.5 / 1440;
  full.chart->resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  full.chart->SetTimeWindow(full.day.points.back().time, span);
  full.chart->show();
  for (int i = 0; i < 1000 && !(full.chart->windowHandle() && full.chart->windowHandle()->isExposed()); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  full.chart->repaint();
  const double cycle = 100.0 / static_cast<double>(state.range(2)) / 86'400;
  double time = full.day.points.back().time;
  std::size_t next = 0;
  double area = 0;
  for (auto _ : state) {
    time += cycle;
    const orvik::ChartPoint point{time, full.day.points[next++ % full.day.points.size()].value};
    full.chart->AddPoints(0, {&point, 1});
    const QRegion region = full.chart->PlanRepaint();
    if (!region.isEmpty()) full.chart->repaint(region);
    QCoreApplication::sendPostedEvents();
    area += region.boundingRect().width() * region.boundingRect().height();
  }
  state.counters["area_share"] = area / static_cast<double>(state.iterations()) /
                                 (static_cast<double>(full.chart->width()) * full.chart->height());
}
BENCHMARK(BM_StripDisplayCycleShortWindow)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "rate_x10"});  // sentences a second, times ten
  for (const std::int64_t rate : {100, 686}) {
    b->Args({940, 420, rate});
    b->Args({1920, 900, rate});
  }
  Repeated(b)->Unit(benchmark::kMillisecond);
});

// The same points as one polyline through every point, with the same one-pixel pen and clip.
void BM_PlainPolyline(benchmark::State& state) {
  FullChart full(state.range(2));
  QImage image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), QImage::Format_RGB32);
  const QRectF plot = full.chart->PlotArea(QRectF(image.rect()), &image);
  const orvik::PlotTransform map({full.chart->Model().Window(), full.chart->Model().Range(), plot.left() + 0.5,
                                  plot.right() - 0.5, plot.top() + 0.5, plot.bottom() - 0.5});
  std::vector<QPointF> line;
  for (const orvik::ChartPoint& p : full.day.points) line.emplace_back(map.X(p.time), map.Y(p.value));
  QPen pen(Qt::white, 1);
  pen.setCosmetic(true);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::black);
    painter.setClipRect(plot);
    painter.setPen(pen);
    painter.drawPolyline(line.data(), static_cast<int>(line.size()));
  }
}
BENCHMARK(BM_PlainPolyline)->Apply(Sizes);

void BM_ColumnDecimation(benchmark::State& state) {
  orvik::TraceRing ring(86'400);
  const Day day = MakeDay(state.range(1));
  for (const orvik::ChartPoint& p : day.points) ring.Push(p);
  const orvik::PlotMapping mapping{
      {kDay + 1, 1}, {-day.range, day.range}, 50.5, 50.5 + static_cast<double>(state.range(0)) - 1, 40.5, 400.5, kGap};
  orvik::DecimatedTrace out;
  for (auto _ : state) {
    orvik::DecimateTrace(ring, mapping, out);
    benchmark::DoNotOptimize(out.points.data());
  }
  state.counters["kept"] = static_cast<double>(out.points.size());
}
BENCHMARK(BM_ColumnDecimation)->Apply([](benchmark::internal::Benchmark* b) {
  Repeated(b)->ArgNames({"columns", "day"})->ArgsProduct({{950, 1870}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
});

}  // namespace
