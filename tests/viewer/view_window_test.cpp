/*
 * Drives the data viewer from outside: tests write data files into a temporary folder, open a
 * window on them, trigger its actions or send it mouse events, and check the chart's model, its
 * pixels, its texts and the pages it prints. The first load ends in the event loop, so a window is
 * used only after it has signalled that end. A fake answers the dialogs from fields set before an
 * action is triggered. The store file lies in the same folder and carries placement and recent
 * files from one window to the next. The export tests run the OrvikView program itself and compare
 * its output with the window's.
 */
#include "viewer/view_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>
#include <QWheelEvent>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/field_value.h"
#include "display/c_strip.h"
#include "display/widget_test_support.h"
#include "records/data_file.h"
#include "records/event_log.h"
#include "settings/registry_store.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "viewer/pdf_words.h"
#include "viewer/print_rect.h"
#include "viewer/view_chart.h"
#include "viewer/view_placement.h"
#include "viewer/viewer_dialogs.h"

namespace orvik {
namespace {

using test::ProcessEventsUntil;
using test::TempDir;
using test::WriteFile;

// Answers the dialogs as a test tells it to, and keeps what was shown.
class FakeDialogs final : public ViewerDialogs {
 public:
  // An empty chosenFile, the default, stands for a cancelled dialog. The folder is noted either
  // way, so the size of folders also tells how often the dialog was opened.
  QString ChooseDataFile(QWidget* /*parent*/, const QString& initialFolder) override {
    folders << initialFolder;
    return chosenFile;
  }
  // Prints to pdfFile on page, with no margins; cancels when pdfFile is empty.
  bool ChoosePrinter(QWidget* /*parent*/, QPrinter& printer) override {
    // Counted before the check for a cancel, so a cancelled dialog counts as shown.
    ++printDialogs;
    if (pdfFile.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfFile);
    printer.setPageSize(page);
    // Without margins the drawing area starts at the corner of the paper, the point from which the
    // print tests measure the chart's rectangle.
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    return true;
  }
  void ShowMessage(QWidget* /*parent*/, const QString& text) override { messages << text; }
  void ShowAbout(QWidget* /*parent*/) override { ++abouts; }

  QString chosenFile;
  QStringList folders;
  QString pdfFile;
  QPageSize page{QPageSize::A4};
  int printDialogs = 0;
  // Messages pile up over the whole test; a test that goes through several cases clears them
  // before each one.
  QStringList messages;
  int abouts = 0;
};

std::string Line(int second, std::string_view valueText) {
  // The second of the day is split into clock time: 43,205 gives 12, 0 and 5, so 12:00:05. The
  // text is copied into a string because the DataLine is a temporary that ends with this
  // statement.
  return std::string(
      DataLine(LocalTime{2013, 7, 4, second / 3600, second / 60 % 60, second % 60, 0}, valueText, 0).View());
}

// A new fixture is made for each test, so each starts with its own folder, no store file and the
// fake's defaults. The windows are locals of the test bodies and are therefore gone before the
// dialogs and the folder they work with.
class ViewWindowTest : public ::testing::Test {
 protected:
  std::string StoreFile() const { return dir_.File("registry.reg"); }

  // The name matters as well as the text: from "Mill 1-07042013.orvik" the viewer takes the label
  // "Mill 1 07/04/2013". Tests that do not look at labels or dates use short names such as
  // a.orvik.
  QString DataFile(const std::string& name, const std::string& text) const {
    WriteFile(dir_.File(name), text);
    return QString::fromStdString(dir_.File(name));
  }

  // A window on path, shown, once its first load has ended; loaded tells how it ended.
  std::unique_ptr<ViewWindow> Show(const QString& path, bool& loaded) {
    auto window = std::make_unique<ViewWindow>(dialogs_, StoreFile(), path);
    // Both spies are connected before the window is shown, so an early signal is not missed.
    // Waiting for either of them lets a failed load end the wait too.
    QSignalSpy done(window.get(), &ViewWindow::FirstLoadDone);
    QSignalSpy failed(window.get(), &ViewWindow::FirstLoadFailed);
    window->show();
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.count() + failed.count() > 0; }));
    // True only for a single successful end; if the wait gives up with neither signal, loaded is
    // false and the expectation above has already failed.
    loaded = done.count() == 1;
    return window;
  }
  std::unique_ptr<ViewWindow> ShowLoaded(const QString& path) {
    bool loaded = false;
    auto window = Show(path, loaded);
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // the window. A test therefore goes on after a failed load, with the failure recorded.
    EXPECT_TRUE(loaded);
    return window;
  }

  TempDir dir_;
  FakeDialogs dialogs_;
};

TEST_F(ViewWindowTest, StartsWithThePathGivenOrAsksForOne) {
  const std::string store = StoreFile();
  EXPECT_EQ(PathsToShow({"/data/Mill-07042013.orvik"}, dialogs_, store), QStringList{"/data/Mill-07042013.orvik"});
  // Arguments that are options are passed over; the paths keep their order.
  EXPECT_EQ(PathsToShow({"--verbose", "/data/a.orvik", "/data/b.orvik"}, dialogs_, store),
            (QStringList{"/data/a.orvik", "/data/b.orvik"}));
  EXPECT_TRUE(dialogs_.folders.isEmpty()) << "no dialog when a path is given";

  // Without a path the open dialog asks, starting in Orvik's logging folder; cancelling it
  // gives no path, and the program then ends without a window.
  {
    // The store is closed at the end of this block, before PathsToShow reads the same file.
    RegistryStore s(store);
    s.SetKey("Software\\Veltor Corp\\Orvik-1\\Data Logging\\DataSource1", true);
    s.WriteText("Data Logging Path", "/var/orvik/");
  }
  EXPECT_EQ(PathsToShow({}, dialogs_, store), QStringList());
  EXPECT_EQ(dialogs_.folders, QStringList{"/var/orvik/"});
  dialogs_.chosenFile = "/var/orvik/Mill-07042013.orvik";
  EXPECT_EQ(PathsToShow({}, dialogs_, store), QStringList{"/var/orvik/Mill-07042013.orvik"});
}

TEST_F(ViewWindowTest, ShowsTheFileOnTheDayOfItsLastPoint) {
  const QString path = DataFile("Mill-07042013.orvik", "00:00:05,+1.20,0\r\n12:00:00,-3.40,1\r\n");
  const auto window = ShowLoaded(path);
  EXPECT_EQ(window->windowTitle(), path);
  const StripModel& model = window->Chart().Model();
  ASSERT_EQ(model.Trace(0).Size(), 2U);
  // Noon of the file's day is 1460.5 on the chart. The day number is the chart's own: a file of 5
  // July is put on the same day, which is what lets files be overlaid by time of day.
  EXPECT_EQ(model.Trace(0).At(1), (ChartPoint{1460.5, -3.4}));
  // The axis follows the largest value, 1.20 rounded up to 2, and is mirrored about zero; the
  // -3.40 does not widen it.
  EXPECT_EQ(model.Range(), (ValueRange{-2, 2}));
  EXPECT_EQ(model.Window(), (TimeWindow{1461, 1}));
  EXPECT_EQ(window->Chart().Scheme(), ViewerScreenScheme());
  EXPECT_EQ(window->Chart().GetCaption(), QString()) << "the caption is set by printing";
  EXPECT_EQ(window->LastLoaded(), path);
  EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(ViewWindowTest, TheChartHoldsTheFirst172800LinesOfALongerFile) {
  std::string text;
  // 172,800 is two days of a line a second, and the clock starts again at midnight through the
  // remainder. The lines past that number carry +9.00, so a chart that kept the last lines instead
  // of the first, or took its axis from the whole file, would show a newest value or a range that
  // gives it away.
  for (int i = 0; i < 200'000; ++i) text += Line(i % 86'400, i < 172'800 ? "+0.50" : "+9.00");
  const auto window = ShowLoaded(DataFile("long.orvik", text));
  const TraceRing& trace = window->Chart().Model().Trace(0);
  ASSERT_EQ(trace.Size(), 172'800U);
  EXPECT_EQ(trace.Newest().value, 0.5);
  EXPECT_EQ(window->Chart().Model().Range(), (ValueRange{-1, 1}));
}

TEST_F(ViewWindowTest, AFileMissingAtStartUpIsNamedAndEndsTheProgram) {
  const QString path = QString::fromStdString(dir_.File("gone.orvik"));
  // Starts as true, so that the false below must come from the load.
  bool loaded = true;
  const auto window = Show(path, loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(dialogs_.messages, QStringList{"File not found: " + path});
}

TEST_F(ViewWindowTest, FileOpenReplacesTheChart) {
  const auto window = ShowLoaded(DataFile("a.orvik", Line(10, "+5.50") + Line(20, "+6.00") + Line(30, "+4.00")));
  // The reference stays good through the loads below: the window fills the same chart again and
  // does not make a new one.
  const CStrip& chart = window->Chart();

  // Cancelled: nothing changes.
  window->OpenAction()->trigger();
  EXPECT_EQ(chart.Model().Trace(0).Size(), 3U);

  dialogs_.chosenFile = DataFile("b.orvik", Line(40, "-1.00") + Line(50, "+1.50"));
  // No events are processed between this and the checks, so a load from the menu has to be
  // finished when the action returns, unlike the first load.
  window->OpenAction()->trigger();
  ASSERT_EQ(chart.Model().Trace(0).Size(), 2U);
  EXPECT_EQ(chart.Model().Trace(0).At(0).value, -1.0);
  EXPECT_EQ(chart.Model().Range(), (ValueRange{-2, 2}));
  EXPECT_EQ(window->windowTitle(), dialogs_.chosenFile);
  EXPECT_EQ(window->LastLoaded(), dialogs_.chosenFile);

  // A file that cannot be opened leaves the window open with an empty chart.
  dialogs_.chosenFile = QString::fromStdString(dir_.File("gone.orvik"));
  window->OpenAction()->trigger();
  EXPECT_EQ(dialogs_.messages, QStringList{"File not found: " + dialogs_.chosenFile});
  EXPECT_TRUE(chart.Model().Trace(0).Empty());
  EXPECT_TRUE(window->isVisible());
  // One dialog each for the cancelled, the good and the missing file.
  EXPECT_EQ(dialogs_.folders.size(), 3);
}

TEST_F(ViewWindowTest, PlacementIsKeptInTheStoreFile) {
  {
    RegistryStore store(StoreFile());
    ReadViewPlacement(store);  // creates the key
    // The order is x, y, height, width: the 300 and 500 come back below as a size of 500 by 300.
    ASSERT_TRUE(WriteViewPlacement(store, {30, 40, 300, 500}));
  }
  const QString path = DataFile("a.orvik", Line(10, "+1.00"));
  {
    const auto window = ShowLoaded(path);
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(30, 40));
    EXPECT_EQ(window->frameGeometry().size(), QSize(500, 300));

    // The outer size, frame included, is what is kept.
    const QSize frame = window->frameGeometry().size() - window->size();
    // resize() sets the size without the frame, while the store holds the size with it. The
    // difference is taken off here so that the outer size becomes 640 by 480.
    window->resize(QSize(640, 480) - frame);
    window->move(50, 60);
    // The window system may apply a new geometry later. Leaving before it has done so would store
    // the old one.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->frameGeometry() == QRect(50, 60, 640, 480); }));
    window->ExitAction()->trigger();
  }
  RegistryStore store(StoreFile());
  EXPECT_EQ(ReadViewPlacement(store), (ViewPlacement{50, 60, 480, 640}));

  {
    // A maximised window keeps its last normal size for the next start, and its corner.
    const auto window = ShowLoaded(path);
    EXPECT_EQ(window->frameGeometry(), QRect(50, 60, 640, 480));
    window->showMaximized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->frameGeometry().size() != QSize(640, 480); }));
    // Read while the window is still maximised and open, since this corner is stored beside the
    // earlier normal size.
    const QPoint corner = window->pos();
    window->close();
    // This store was opened before the second window ran, and must still give what that window has
    // just written.
    EXPECT_EQ(ReadViewPlacement(store), (ViewPlacement{corner.x(), corner.y(), 480, 640}));
  }
}

TEST_F(ViewWindowTest, MenusAndAbout) {
  const auto window = ShowLoaded(DataFile("a.orvik", Line(10, "+1.00")));
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  QStringList file;
  // A separator is written as a dash so that its place in the menu is checked too.
  for (const QAction* a : menus[0]->menu()->actions()) file << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(file,
            (QStringList{"&Open...", "&Add File...", "Open &Recent", "&Print...", "&Storm Report...", "-", "E&xit"}));
  EXPECT_EQ(menus[1]->text(), "&View");
  EXPECT_EQ(window->AboutAction()->text(), "&About OrvikView...");
  window->AboutAction()->trigger();
  EXPECT_EQ(dialogs_.abouts, 1);
  EXPECT_EQ(view_text::AboutText(), "OrvikView Version 1.3\nElectric Field Mill Data Viewer");
}

// A page of a PDF file as pdftoppm draws it, at 72 dots per inch.
QImage RenderPage(const QString& pdf) {
  // With -singlefile pdftoppm adds only .png to the prefix and no page number, so the name of the
  // picture is known beforehand. A program that is absent, too slow or unsuccessful gives a null
  // image, which the callers check. The fixed pixel format lets pages be compared and read pixel
  // by pixel.
  const QString prefix = pdf + "-page";
  QProcess pdftoppm;
  pdftoppm.start("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix});
  if (!pdftoppm.waitForFinished(30'000) || pdftoppm.exitCode() != 0) return {};
  return QImage(prefix + ".png").convertToFormat(QImage::Format_RGB32);
}

// The two limits leave a band between them: the greys of smoothed edges and grid lines may be
// neither white nor dark.
bool IsWhite(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }
bool IsDark(QRgb p) { return qGray(p) < 64; }

TEST_F(ViewWindowTest, PrintsTheChartBlackOnWhiteInTheMiddleOfThePage) {
  // A day of a slow swing between -3 and +3 kV/m, a line a minute.
  std::string text;
  for (int i = 0; i < 1440; ++i) {
    // 1440 / 229 is about 6.29, close to two pi, so the day holds one full swing up and down.
    text += Line(i * 60, ValueText(3 * std::sin(i / 229.0)).View());
  }
  const QString path = DataFile("Mill-07042013.orvik", text);
  const auto window = ShowLoaded(path);

  struct Page {
    QPageSize size;
    double widthMm, heightMm;
  };
  for (const Page& page : {Page{QPageSize(QPageSize::A4), 210, 297}, Page{QPageSize(QPageSize::Letter), 216, 279}}) {
    SCOPED_TRACE(page.size.name().toStdString());
    dialogs_.page = page.size;
    QImage printed[2];
    // The second copy is printed after the first has switched the colours to paper and back, so a
    // setting left over from the first would show as a difference.
    for (int copy = 0; copy < 2; ++copy) {
      dialogs_.pdfFile = QString::fromStdString(dir_.File("page" + std::to_string(copy) + ".pdf"));
      window->PrintAction()->trigger();
      printed[copy] = RenderPage(dialogs_.pdfFile);
      ASSERT_FALSE(printed[copy].isNull())
          << "no page drawn from " << dialogs_.pdfFile.toStdString() << " (pdftoppm comes with poppler-utils)";
    }
    EXPECT_EQ(printed[0], printed[1]) << "printing twice gives the same page";
    EXPECT_EQ(window->Chart().Scheme(), ViewerScreenScheme()) << "the screen scheme is back";
    EXPECT_EQ(window->Chart().GetCaption(), "Mill-07042013.orvik") << "the file's name, not its path";

    // Everything drawn lies in the rectangle a tenth of the page in from its top left, 80 % of
    // its sides in whole inches; in it the background is white and the trace dark.
    const QImage& image = printed[0];
    const PrintRect r = ChartPrintRect(page.widthMm, page.heightMm);
    // At 72 dots an inch, inches times 72 are pixels. On A4 the rectangle starts at about 59.5,
    // 84.2 and is 432 by 648.
    const QRectF expected(r.left * 72, r.top * 72, r.width * 72, r.height * 72);
    // The caption takes the top of the rectangle; the trace is below it.
    const double belowCaption = expected.top() + (0.1 * expected.height());
    QRect drawn;
    QRect trace;
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // Joining one-pixel rectangles grows the smallest box around the pixels found; the empty
        // box at the start adds nothing to it.
        if (!IsWhite(p)) drawn |= QRect(x, y, 1, 1);
        if (IsDark(p) && y > belowCaption) trace |= QRect(x, y, 1, 1);
        if (IsWhite(p) && expected.contains(x, y)) ++white;
      }
    }
    // A pixel of slack on each side allows for lines smoothed over the edge.
    EXPECT_TRUE(expected.adjusted(-1, -1, 1, 1).contains(drawn))
        << "drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height();
    // Lying inside the rectangle is not enough, since an empty or tiny drawing would pass that
    // too.
    EXPECT_GT(drawn.width(), 0.9 * expected.width());
    EXPECT_GT(drawn.height(), 0.9 * expected.height());
    EXPECT_GT(white, 0.5 * expected.width() * expected.height());
    // The trace swings over most of the plot's height, across the whole day.
    EXPECT_GT(trace.width(), 0.7 * expected.width());
    EXPECT_GT(trace.height(), 0.5 * expected.height());
  }
}

TEST_F(ViewWindowTest, ACancelledPrintDialogPrintsNothing) {
  const QString path = DataFile("a.orvik", Line(10, "+1.00"));
  const auto window = ShowLoaded(path);
  dialogs_.pdfFile.clear();
  window->PrintAction()->trigger();
  EXPECT_EQ(dialogs_.printDialogs, 1);
  // An empty caption tells that nothing is set on the chart until the dialog has been accepted.
  EXPECT_EQ(window->Chart().GetCaption(), QString());
  EXPECT_EQ(window->Chart().Scheme(), ViewerScreenScheme());
  EXPECT_TRUE(QDir(QString::fromStdString(dir_.Path().string())).entryList({"*.pdf"}).isEmpty());
}

TEST_F(ViewWindowTest, TheStormReportOfTheFilesShownGoesToThePrinterChosen) {
  const QString path = DataFile("Mill 1-07042013.orvik", Line(10, "+1.00"));
  // The log lies in the same folder as the data file, which is where the report looks for it. The
  // Active and Clear entries of the same mill make the one period from 00:00:10 to 00:01:00
  // expected below.
  WriteFile(dir_.File("OrvikEvents.log"),
            "07/04/2013 00:00:10 Mill 1 High Field Alarm Active.\r\n07/04/2013 00:01:00 Mill 1 High Field Alarm "
            "Clear.\r\n");
  const auto window = ShowLoaded(path);
  dialogs_.pdfFile = QString::fromStdString(dir_.File("report.pdf"));
  window->StormReportAction()->trigger();
  EXPECT_EQ(dialogs_.printDialogs, 1);
  const QString text = test::PdfText(dialogs_.pdfFile);
  EXPECT_TRUE(text.contains("From 00:00:10 to 00:01:00")) << "the alarms of the log in the file's folder";
  EXPECT_TRUE(text.contains("Day summary: Mill 1, 07/04/2013"));
}

constexpr double kSecond = 1.0 / 86'400;
// The chart's time for a clock time on its day: At(12, 0) is 1460 + 43,200 / 86,400 = 1460.5.
// Window ends, mouse positions and readings are all given through it.
double At(int hour, int minute, int second = 0) { return 1460 + ((hour * 3600 + minute * 60 + second) * kSecond); }

// Sends a mouse event to the chart at its pixel position.
void SendMouse(QWidget& chart, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  // The first button is the one that changed and the second the set held down after the change. A
  // release therefore passes no held button, and a move passes no changed one. The event is
  // handled before sendEvent returns, so a test can check the result at once.
  QMouseEvent event(type, at, chart.mapToGlobal(at), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&chart, &event);
}
void Click(QWidget& chart, const QPointF& at) {
  // Press and release at one place with no move between them, which is what makes it a click that
  // sets a mark and not a drag that pans.
  SendMouse(chart, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// The columns of the plot that hold a pixel of colour within a row of the value.
int ColumnsWithColourAt(const QImage& image, const QRectF& plot, double y, const QColor& colour) {
  int columns = 0;
  for (int x = static_cast<int>(plot.left()); x < static_cast<int>(plot.right()); ++x) {
    bool found = false;
    // A row above and one below are looked at as well, because y is cut to a whole pixel and the
    // line may lie beside it. The colour has to match exactly, so blended edge pixels do not
    // count. The caller must give a y at least one row inside the image.
    for (int dy = -1; dy <= 1 && !found; ++dy) found = image.pixel(x, static_cast<int>(y) + dy) == colour.rgb();
    columns += found ? 1 : 0;
  }
  return columns;
}

// A storm's twenty minutes a line a second: +1.00 from 12:00 to 12:05, -4.00 around it, and one
// +5.00 at midnight that sets the value axis to -5 to +5.
std::string StormText() {
  std::string text = Line(0, "+5.00");
  // 1,200 lines from 11:50:00 to 12:09:59, of which the 300 from 12:00:00 to 12:04:59 have +1.00.
  for (int s = 11 * 3600 + 50 * 60; s < 12 * 3600 + 10 * 60; ++s) {
    text += Line(s, s >= 12 * 3600 && s < 12 * 3600 + 300 ? "+1.00" : "-4.00");
  }
  return text;
}

TEST_F(ViewWindowTest, ZoomedToFiveMinutesTheChartDrawsThoseMinutesOnly) {
  const auto window = ShowLoaded(DataFile("Mill 1-07042013.orvik", StormText()));
  window->resize(900, 700);
  // The chart gets its new width when the layout has run. The plot area is taken after that, or it
  // would belong to the old size.
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->Chart().width() > 850; }));
  CStrip& chart = window->Chart();
  ViewChart& view = window->View();
  const QRectF plot = chart.PlotArea(QRectF(chart.rect()));
  const QColor white = Qt::white;
  // Only the row is used, so any time on the chart would do; noon is merely one that is there.
  const auto y = [&](double value) { return view.PlaceOf({At(12, 0), value}).y(); };

  // The whole day: both levels are drawn, each over a few columns only.
  QImage image = test::Grab(chart);
  EXPECT_GT(ColumnsWithColourAt(image, plot, y(-4), white), 0);
  // Five minutes are 1/288 of the day, about three columns of a plot 800 wide, well under the 16
  // allowed.
  EXPECT_LT(ColumnsWithColourAt(image, plot, y(1), white), plot.width() / 50);

  // 12:00:30 to 12:04:30: the +1.00 minutes fill the plot from edge to edge, the -4.00 around
  // them are not drawn at all.
  view.Show({At(12, 4, 30), 4 / 1440.0});
  EXPECT_EQ(view.Shown(), (TimeWindow{At(12, 4, 30), 4 / 1440.0}));
  image = test::Grab(chart);
  EXPECT_GE(ColumnsWithColourAt(image, plot, y(1), white), plot.width() - 2);
  // The view ends half a minute inside the +1.00 stretch on both sides, so even the steps to -4.00
  // lie outside it.
  EXPECT_EQ(ColumnsWithColourAt(image, plot, y(-4), white), 0);

  window->WholeDayAction()->trigger();
  EXPECT_EQ(view.Shown(), (TimeWindow{1461, 1}));
}

TEST_F(ViewWindowTest, TheLineBreaksWhereTheReadingsStopForLongerThanTheLiveChartAllows) {
  // +0.70 a line a second from 11:50 to 12:10, but none from 12:00:00 to 12:02:59 (Orvik stopped)
  // and none from 11:55:00 to 11:55:02, too short a silence to break the line.
  std::string text;
  for (int s = 11 * 3600 + 50 * 60; s < 12 * 3600 + 10 * 60; ++s) {
    // Both silences leave out their first second and take in the line at their end: readings are
    // back at 12:03:00 and at 11:55:03.
    const bool stopped = s >= 12 * 3600 && s < 12 * 3600 + 180;
    const bool blink = s >= 11 * 3600 + 55 * 60 && s < 11 * 3600 + 55 * 60 + 3;
    if (!stopped && !blink) text += Line(s, "+0.70");
  }
  const auto window = ShowLoaded(DataFile("Mill 1-07042013.orvik", text));
  window->resize(900, 700);
  ASSERT_TRUE(ProcessEventsUntil([&] { return window->Chart().width() > 850; }));
  CStrip& chart = window->Chart();
  ViewChart& view = window->View();
  view.Show({At(12, 10), 20 / 1440.0});
  const QRectF plot = chart.PlotArea(QRectF(chart.rect()));
  const QImage image = test::Grab(chart);
  const double y = view.PlaceOf({At(12, 0), 0.7}).y();
  const auto columns = [&](double from, double to) {
    // Narrows the plot to the columns between two times, so that each stretch is judged on its
    // own.
    return ColumnsWithColourAt(image, QRectF(QPointF(view.XOf(from), plot.top()), QPointF(view.XOf(to), plot.bottom())),
                               y, Qt::white);
  };
  // Ten seconds are kept clear on both sides, so that the ends of the line, which have some width,
  // are not counted as part of the gap.
  EXPECT_EQ(columns(At(12, 0, 10), At(12, 2, 50)), 0) << "a gap of three minutes is drawn as a break";
  const double before = view.XOf(At(12, 0)) - view.XOf(At(11, 50));
  // Counting nearly all the columns from 11:50 to 12:00 would fail if the blink at 11:55 broke the
  // line for more than two of them.
  EXPECT_GE(columns(At(11, 50), At(12, 0)), before - 2) << "three silent seconds stay joined";
  EXPECT_GT(columns(At(12, 3, 10), At(12, 10)), 0);
}

TEST_F(ViewWindowTest, ThePrintedDayIsTheFilesOwnAndNoLabelsOverlap) {
  // The last day of a year, whose largest value puts -12 at the bottom of the value axis, beside
  // the first date.
  std::string text;
  // The largest value, 11.5, is rounded up to 12 and mirrored, which gives the three-character
  // label at the bottom. The lines themselves hold no date; the year end comes from the file's
  // name.
  for (int i = 0; i < 1440; ++i) text += Line(i * 60, ValueText(11.5 * std::sin(i / 229.0)).View());
  const QString path = DataFile("Mill 1-12312026.orvik", text);
  const auto window = ShowLoaded(path);
  dialogs_.pdfFile = QString::fromStdString(dir_.File("day.pdf"));
  window->PrintAction()->trigger();
  const std::vector<test::PdfWord> words = test::PdfWords(dialogs_.pdfFile);
  ASSERT_FALSE(words.empty()) << "no text read from the page (pdftotext comes with poppler-utils)";
  QStringList texts;
  for (const test::PdfWord& w : words) texts << w.text;
  EXPECT_TRUE(texts.contains("12/31/26")) << texts.join(' ').toStdString();
  // The right end of the axis is midnight, which belongs to the next day and here to the next
  // year.
  EXPECT_TRUE(texts.contains("01/01/27"));
  EXPECT_TRUE(texts.contains("-12"));
  EXPECT_FALSE(texts.contains("01/01/04"));
  // The page is read word by word, so the caption is split at its space and this is its second
  // part.
  EXPECT_TRUE(texts.contains("1-12312026.orvik")) << "the caption is the file's name";
  EXPECT_FALSE(texts.join(' ').contains(dir_.Path().string().c_str()));
  // A word's box runs from its font's ascent to its descent; the glyphs of labels and caption (no
  // descenders) fill the middle of it.
  const auto glyphs = [](const QRectF& box) { return box.adjusted(0, box.height() / 5, 0, -box.height() / 5); };
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Starting after i compares each pair once and no word with itself.
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      EXPECT_FALSE(glyphs(words[i].box).intersects(glyphs(words[j].box)))
          << words[i].text.toStdString() << " overlaps " << words[j].text.toStdString();
    }
  }
}

TEST_F(ViewWindowTest, WheelKeysAndDragZoomAndPanWithinTheDay) {
  const auto window = ShowLoaded(DataFile("Mill 1-07042013.orvik", StormText()));
  CStrip& chart = window->Chart();
  ViewChart& view = window->View();

  // A notch of the wheel zooms in by a fifth about the time under the mouse.
  const QPointF noon(view.XOf(At(12, 0)), chart.height() / 2.0);
  // Qt gives a turn of the wheel in eighths of a degree, and 120 is one notch of a common wheel.
  QWheelEvent wheel(noon, chart.mapToGlobal(noon), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(&chart, &wheel);
  EXPECT_NEAR(view.Shown().span, 0.8, 1e-9);
  // Two seconds are far less than the time a pixel covers here, so the time under the mouse must
  // be kept more finely than whole pixels.
  EXPECT_NEAR(view.TimeAt(noon.x()), At(12, 0), 2 * kSecond);

  // The keys: in halves about the middle, pans by a quarter, stops at the day's end.
  window->ZoomInAction()->trigger();
  EXPECT_NEAR(view.Shown().span, 0.4, 1e-9);
  const double end = view.Shown().end;
  window->PanRightAction()->trigger();
  // A quarter of the 0.4 shown is 0.1. The view has gone from 1460.1 to 1460.9 after the wheel to
  // 1460.3 to 1460.7 after the key, so its end moves from 1460.7 to 1460.8.
  EXPECT_NEAR(view.Shown().end, std::min(1461.0, end + 0.1), 1e-9);
  // Ten pans would add a whole day; the end has to come to rest on 1461 exactly.
  for (int i = 0; i < 10; ++i) window->PanRightAction()->trigger();
  EXPECT_EQ(view.Shown().end, 1461);

  // A drag to the right shows earlier times; it marks nothing.
  const double before = view.Shown().end;
  const QPointF from(chart.width() / 2.0, chart.height() / 2.0);
  SendMouse(chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseMove, from + QPointF(100, 0), Qt::NoButton, Qt::LeftButton);
  SendMouse(chart, QEvent::MouseButtonRelease, from + QPointF(100, 0), Qt::LeftButton, Qt::NoButton);
  // The view moves by the time that 100 pixels cover. The difference can be taken after the drag,
  // because a drag changes the place of the window and not its span.
  EXPECT_NEAR(before - view.Shown().end, view.TimeAt(100) - view.TimeAt(0), 1e-9);
  EXPECT_FALSE(view.Marks()[0]);

  // Fitted values: the axis holds what is shown, here the -4.00 and +1.00 of the storm.
  view.Show({At(12, 10), 20 / 1440.0});
  // The action is a switch: the first trigger fits the axis to the readings in view and the second
  // brings back the axis of the whole file. The +5.00 at midnight is out of view, so the fitted
  // top stays below 5.
  window->FitValuesAction()->trigger();
  const ValueRange fitted = chart.Model().Range();
  EXPECT_LT(fitted.lower, -4);
  EXPECT_GT(fitted.upper, 1);
  EXPECT_LT(fitted.upper, 5);
  window->FitValuesAction()->trigger();
  EXPECT_EQ(chart.Model().Range(), (ValueRange{-5, 5}));
}

TEST_F(ViewWindowTest, TheReadoutGivesTheFilesValueAndTwoMarksTheirDifference) {
  std::string text;
  for (int s = 12 * 3600; s < 12 * 3600 + 600; ++s) text += Line(s, ValueText(5 * std::sin(s / 37.0)).View());
  const auto window = ShowLoaded(DataFile("Mill 1-07042013.orvik", text));
  CStrip& chart = window->Chart();
  ViewChart& view = window->View();
  view.Show({At(12, 10), 10 / 1440.0});

  // Gives the value as the file has it, rounded to its text. The readout is checked against this
  // text and not against the sine, which has more digits.
  const auto valueAt = [](int s) { return std::string(ValueText(5 * std::sin(s / 37.0)).View()); };
  const int second = 12 * 3600 + 150;
  // The mouse is put exactly on the reading: 150 seconds after noon is 12:02:30, at the height of
  // the rounded value.
  const QPointF at = view.PlaceOf({At(12, 2, 30), std::stod(valueAt(second))});
  SendMouse(chart, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window->ReadoutText().toStdString(), "12:02:30  " + valueAt(second) + " kV/m  Mill 1 07/04/2013");

  Click(chart, at);
  EXPECT_EQ(window->MarksText().toStdString(), "A 12:02:30 " + valueAt(second) + " kV/m");
  const int later = 12 * 3600 + 400;
  Click(chart, view.PlaceOf({At(12, 6, 40), std::stod(valueAt(later))}));
  // Taken from the two rounded values, as a reader would subtract them, since the sines could
  // differ in the last digit. The times are 400 - 150 = 250 seconds apart, which is the 0:04:10
  // below.
  const double difference = std::stod(valueAt(later)) - std::stod(valueAt(second));
  EXPECT_EQ(window->MarksText(),
            QStringLiteral("A 12:02:30 %1   B 12:06:40 %2   B-A 0:04:10, %3 kV/m")
                .arg(QString::fromStdString(valueAt(second)), QString::fromStdString(valueAt(later)),
                     QString::asprintf("%+.2f", difference)));
  window->ClearMarksAction()->trigger();
  EXPECT_EQ(window->MarksText(), QString());
}

TEST_F(ViewWindowTest, FilesOverlaidByTimeOfDayWithALegendAddedByMenuDropAndRecentList) {
  std::string one;
  std::string two;
  std::string otherDay;
  // Three flat days at different levels, so a trace can be told by its height as well as by its
  // colour.
  for (int s = 0; s < 86'400; s += 60) {
    one += Line(s, "+2.00");
    two += Line(s, "-2.00");
    otherDay += Line(s, "+0.00");
  }
  const QString first = DataFile("Mill 1-07042013.orvik", one);
  const auto window = ShowLoaded(first);
  CStrip& chart = window->Chart();
  ViewChart& view = window->View();
  const QRectF plot = chart.PlotArea(QRectF(chart.rect()));
  EXPECT_EQ(
      test::CountColour(test::Grab(chart), view.Colour(1) == QColor() ? Qt::black : QColor(0xFFAA00), plot.toRect()), 0)
      << "one file: no legend, no second colour";

  dialogs_.chosenFile = DataFile("Mill 2-07042013.orvik", two);
  window->AddAction()->trigger();
  // Dropped on the window: another day of the first mill.
  const QString dropped = DataFile("Mill 1-07052013.orvik", otherDay);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(dropped)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // An event starts out as accepted, so it is set to ignored first; only the window can then have
  // accepted it.
  enter.ignore();
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted()) << "the window takes files";
  // The drop itself is handed straight to the window with the same data as the drag. It adds to
  // the files shown, as the Add action does, and does not replace them.
  EXPECT_TRUE(window->DropFiles(mime));
  ASSERT_EQ(view.FileCount(), 3U);
  EXPECT_EQ(view.Label(2), "Mill 1 07/05/2013");
  EXPECT_EQ(view.Whole(), (TimeWindow{1461, 1})) << "every file on the same day";
  EXPECT_EQ(window->windowTitle(), first + " and 2 more");

  const QImage image = test::Grab(chart);
  // Each file's trace at its own level in its own colour, and the legend in the top right
  // corner with a swatch of each.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The files keep the order in which they were added: +2.00 from the start, -2.00 from the
    // menu, 0.00 from the drop.
    const double value = i == 0 ? 2 : i == 1 ? -2 : 0;
    EXPECT_GT(ColumnsWithColourAt(image, plot, view.PlaceOf({At(3, 0), value}).y(), view.Colour(i)), plot.width() / 2);
  }
  // The right half of the top quarter of the plot. With zero in the middle of the axis, the traces
  // at -2.00 and 0.00 do not reach up here, so their colours can only come from the legend. The
  // first file's +2.00 may, which is why its colour is not checked.
  const QRect legend(static_cast<int>(plot.center().x()), static_cast<int>(plot.top()),
                     static_cast<int>(plot.width() / 2), static_cast<int>(plot.height() / 4));
  EXPECT_GT(test::CountColour(image, view.Colour(1), legend), 0);
  EXPECT_GT(test::CountColour(image, view.Colour(2), legend), 0);
  EXPECT_NE(view.Colour(1), view.Colour(2));

  // The recent files, newest first, in this window's menu and the next one's.
  QStringList recent;
  for (const QAction* a : window->RecentMenu()->actions()) recent << a->text();
  EXPECT_EQ(recent, (QStringList{"&1 " + dropped, "&2 " + dialogs_.chosenFile, "&3 " + first}));
  // Showing the dropped file again puts it at the front, where it already is, so the list still
  // has three entries.
  const auto next = ShowLoaded(dropped);
  ASSERT_EQ(next->RecentMenu()->actions().size(), 3);
  // The third entry is the first file. Choosing it replaces what the window shows, so one file is
  // left.
  next->RecentMenu()->actions()[2]->trigger();
  ASSERT_EQ(next->View().FileCount(), 1U);
  EXPECT_EQ(next->View().Path(0), first);
}

TEST_F(ViewWindowTest, LoadingSaysWhatIsWrongWithAFile) {
  std::string cut;
  // Five lines more than the chart takes, enough to bring up the note about the cut.
  for (std::size_t i = 0; i < LoadedDay::kMaxPoints + 5; ++i) cut += Line(static_cast<int>(i % 86'400), "+1.00");
  // The literal is split after the first byte because E is a hexadecimal digit and would be read
  // as part of the escape. The single line feed inside makes two lines of the data, and that is
  // the count in the note expected below.
  constexpr char kElf[] =
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\n\0\x3e\0\x01\0\0\0\xff\xfe";
  // The length is taken from the array, less its closing zero, because the zeros inside would end
  // a plain C string early.
  const std::string binary(kElf, sizeof kElf - 1);
  QDir(QString::fromStdString(dir_.Path().string())).mkdir("folder");
  struct Case {
    const char* name;
    QString path;
    bool loaded;
    QString message;  // with the path as %1
    QString note;     // with the file name as %1
  };
  // Only the folder counts as a failed load. A file without readings loads and brings up a
  // message, and one that is partly readable loads with just a note. The message has the full path
  // and the note only the file's name.
  const Case cases[] = {
      {"a folder", QString::fromStdString(dir_.File("folder")), false, "%1 is a folder, not a data file", ""},
      {"an empty file", DataFile("empty.orvik", ""), true, "no readings in %1", ""},
      {"a binary file", DataFile("binary.orvik", binary), true, "no readings in %1", "%1: 2 lines could not be read"},
      {"some bad lines", DataFile("some.orvik", Line(5, "+1.00") + "oops\r\n" + Line(6, "+1.00")), true, "",
       "%1: 1 line could not be read"},
      {"a file past the cut", DataFile("cut.orvik", cut), true, "", "%1: only the first 172,800 lines are shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.messages.clear();
    bool loaded = false;
    const auto window = Show(c.path, loaded);
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_EQ(dialogs_.messages, c.message.isEmpty() ? QStringList() : QStringList{c.message.arg(c.path)});
    EXPECT_EQ(window->NoteText(), c.note.isEmpty() ? QString() : c.note.arg(QFileInfo(c.path).fileName()));
  }
}

TEST_F(ViewWindowTest, EventMarkersFromTheEventLogBesideTheFile) {
  // Orvik's own event log in the logging folder, as the monitor writes it during a storm.
  test::ManualClock clock;
  {
    // The log is closed at the end of this block, before the window looks for it beside the data
    // file.
    EventLog log(clock, dir_.Path().string());
    log.SetPath(dir_.File(kEventLogFileName));
    const auto at = [&](int h, int m, int s, const char* text) {
      // An entry takes its time from the clock, so the clock is set before each one is added.
      clock.Set(LocalTime{2013, 7, 4, h, m, s, 0});
      log.Add(OtherEntry(text));
    };
    at(12, 0, 10, "Mill 1 High Field Alarm Active.");
    at(12, 2, 0, "Mill 1 Lightning Detected at 6 miles.");
    at(12, 2, 0, "Mill 2 Lightning Detected at 9 miles.");
    at(12, 4, 30, "Mill 1 High Field Alarm Clear.");
  }
  const auto window = ShowLoaded(DataFile("Mill 1-07042013.orvik", StormText()));
  CStrip& chart = window->Chart();
  ViewChart& view = window->View();
  // Three of the four entries: the lightning of Mill 2 is left out, since the file shown is Mill
  // 1's.
  ASSERT_EQ(view.Markers(0).size(), 3U);
  view.Show({At(12, 5), 5 / 1440.0});

  // A magenta head at the top of the plot where the detection is, and its text on hover.
  const QImage image = test::Grab(chart);
  const QRectF plot = chart.PlotArea(QRectF(chart.rect()));
  const double x = view.XOf(At(12, 2));
  // Seven columns about the time of the detection and the top eight rows of the plot, where the
  // head of the marker is.
  const QRect head(static_cast<int>(x) - 3, static_cast<int>(plot.top()), 7, 8);
  EXPECT_GT(test::CountColour(image, Qt::magenta, head), 4);
  EXPECT_GT(test::CountColour(image, Qt::yellow, plot.toRect()), 4) << "the high field alarm";
  // A pixel to the right and three rows down still hits the head, so the pointer need not be
  // exactly on the time.
  SendMouse(chart, QEvent::MouseMove, QPointF(x + 1, plot.top() + 3), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window->ReadoutText(), "12:02:00 Mill 1 Lightning Detected at 6 miles.");
  // Lower down the plot the reading is read, not the marker.
  SendMouse(chart, QEvent::MouseMove, QPointF(x, plot.center().y()), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(window->ReadoutText(), "12:02:00  +1.00 kV/m  Mill 1 07/04/2013");
}

// OrvikView run as a program with no display at all; its exit status, and what it wrote to the
// error stream.
struct ViewerRun {
  // Stays at -1 when the program did not finish in time, and is also the answer for a crash, so
  // neither can pass for one of the program's own codes.
  int status = -1;
  QString errors;
};
ViewerRun RunViewer(const QStringList& arguments) {
  const char* binDir = std::getenv("ORVIK_TEST_BIN_DIR");
  QProcess viewer;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The tests may have a display or a platform plugin set for themselves. These are taken away so
  // that the program cannot lean on them.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  viewer.setProcessEnvironment(environment);
  viewer.start(QString::fromLocal8Bit(binDir != nullptr ? binDir : ".") + "/OrvikView", arguments);
  if (!viewer.waitForFinished(60'000)) return {};
  // The exit code means something only after a normal exit, so a crash is told apart first.
  return {viewer.exitStatus() == QProcess::NormalExit ? viewer.exitCode() : -1,
          QString::fromLocal8Bit(viewer.readAllStandardError())};
}

TEST_F(ViewWindowTest, ExportDrawsWhatTheWindowDrawsWithoutADisplay) {
  const QString path = DataFile("Mill 1-07042013.orvik", StormText());
  const auto window = ShowLoaded(path);
  CStrip& chart = window->Chart();

  // PNG: the window's chart at the same size, captioned as the export captions it.
  const QString png = QString::fromStdString(dir_.File("storm.png"));
  ViewerRun run = RunViewer({"--export", png, "--size", "800x450", "--from", "11:45", "--to", "12:15", path});
  ASSERT_EQ(run.status, 0) << run.errors.toStdString();
  // The window is larger than its chart by the menu bar and whatever else it holds. It is resized
  // by what the chart lacks, which brings the chart itself to 800 by 450.
  window->resize(window->size() + (QSize(800, 450) - chart.size()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return chart.size() == QSize(800, 450); }));
  // Thirty minutes ending at 12:15 are the 11:45 to 12:15 given to the program.
  window->View().Show({At(12, 15), 30 / 1440.0});
  // A window's chart has no caption until something is printed, so the export's caption has to be
  // set by hand before the pictures can be equal.
  chart.SetCaption("Mill 1 07/04/2013");
  const QImage exported = QImage(png).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(exported.size(), QSize(800, 450));
  EXPECT_EQ(exported, test::Grab(chart));

  // PDF: the page File → Print prints on A4.
  const QString pdf = QString::fromStdString(dir_.File("storm.pdf"));
  run = RunViewer({"--export", pdf, path});
  ASSERT_EQ(run.status, 0) << run.errors.toStdString();
  // The PDF export was given no times and so shows the whole day; the window is still zoomed in
  // from the PNG part.
  window->View().ShowWhole();
  dialogs_.pdfFile = QString::fromStdString(dir_.File("printed.pdf"));
  window->PrintAction()->trigger();
  const QImage page = RenderPage(pdf);
  ASSERT_FALSE(page.isNull());
  // The drawn pages are compared and not the files, as two PDF files of the same page can differ
  // in details such as their creation time.
  EXPECT_EQ(page, RenderPage(dialogs_.pdfFile));

  // SVG: a picture of that size with the trace in it.
  const QString svg = QString::fromStdString(dir_.File("storm.svg"));
  run = RunViewer({"--export", svg, "--size", "640x320", path});
  ASSERT_EQ(run.status, 0) << run.errors.toStdString();
  QFile svgFile(svg);
  ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
  const QByteArray svgText = svgFile.readAll();
  EXPECT_TRUE(svgText.contains("<svg")) << svgText.left(200).toStdString();
  EXPECT_TRUE(svgText.contains("width=\"640\"")) << svgText.left(400).toStdString();
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // The data files end their lines with a carriage return and a line feed. Taking the first off
    // lets these and files with plain line feeds be read by the same function. A file that cannot
    // be opened gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST_F(ViewWindowTest, ExportWritesTheReadingsAsCsvLineForLine) {
  std::string text;
  for (int s = 12 * 3600; s < 12 * 3600 + 900; s += 7) {
    // The status runs through 0, 1 and 2, so a column that was constant or mixed up would show.
    text += std::string(DataLine(LocalTime{2013, 7, 4, s / 3600, s / 60 % 60, s % 60, 0},
                                 ValueText(12 * std::sin(s / 50.0)).View(), s % 3)
                            .View());
    // True for two of the lines, at 12:00:00 and 12:11:40, so a bad line comes both near the start
    // and further on.
    if (s % 100 == 0) text += "garbled line\r\n";
  }
  // The comma in the mill's name forces quotes around the source column; without them a row would
  // have a fifth column.
  const QString path = DataFile("Mill, North-07042013.orvik", text);
  const QString csv = QString::fromStdString(dir_.File("readings.csv"));
  const ViewerRun run = RunViewer({"--export", csv, path});
  ASSERT_EQ(run.status, 0) << run.errors.toStdString();

  // Every data line, in order, with its date, its own value and status; the bad lines left out.
  std::vector<std::string> expected{"time,kV/m,status,source"};
  // The expected rows come from the file as it was written, with the bad lines dropped by
  // ReadDataLine.
  for (const std::string& line : FileLines(path.toStdString())) {
    DataReading r;
    if (!ReadDataLine(line, r)) continue;
    // The value is copied as text and loses only a plus sign: +1.50 becomes 1.50 and keeps its
    // last zero, and a minus stays.
    std::string value(r.text);
    if (value.front() == '+') value.erase(0, 1);
    expected.push_back("2013-07-04T" + line.substr(0, 8) + "," + value + "," + std::to_string(r.status) +
                       ",\"Mill, North\"");
  }
  EXPECT_EQ(FileLines(csv.toStdString()), expected);

  // A stretch of the day: the rows from 12:05 to 12:10, both included.
  const ViewerRun part = RunViewer({"--export", csv, "--from", "12:05", "--to", "12:10", path});
  ASSERT_EQ(part.status, 0) << part.errors.toStdString();
  std::vector<std::string> inside{expected.front()};
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // The date and the T take eleven characters, and the time is the eight after them.
    const std::string time = expected[i].substr(11, 8);
    // Times of fixed width with leading zeros sort as text in the same order as on the clock.
    if (time >= "12:05:00" && time <= "12:10:00") inside.push_back(expected[i]);
  }
  EXPECT_EQ(FileLines(csv.toStdString()), inside);
}

TEST_F(ViewWindowTest, ExportRefusesWhatItCannotDo) {
  const QString path = DataFile("Mill 1-07042013.orvik", Line(5, "+1.00"));
  const QString out = QString::fromStdString(dir_.File("out.png"));
  struct Case {
    const char* name;
    QStringList arguments;
    int status;
    const char* says;
  };
  // Status 2 stands for a command line that makes no sense, found before any work on files, and 1
  // for a file that cannot be read or written. The last column is only a part of the text on the
  // error stream, enough to tell which complaint it was.
  const Case cases[] = {
      {"no file", {"--export", out}, 2, "at least one data file"},
      {"an unknown format", {"--export", dir_.File("out.gif").c_str(), path}, 2, ".png, .svg, .pdf or .csv"},
      {"a size of nothing", {"--export", out, "--size", "0x100", path}, 2, "--size 0x100"},
      {"a huge size", {"--export", out, "--size", "90000x90000", path}, 2, "--size"},
      {"a time that is none", {"--export", out, "--from", "25:00", path}, 2, "--from 25:00"},
      {"an end before the start", {"--export", out, "--from", "12:00", "--to", "11:00", path}, 2, "--to must"},
      {"a size without export", {"--size", "10x10", path}, 2, "--size goes with --export"},
      {"an unknown option", {"--colour", path}, 2, "colour"},
      {"a missing file", {"--export", out, dir_.File("gone.orvik").c_str()}, 1, "File not found"},
      {"a folder", {"--export", out, dir_.Path().c_str()}, 1, "is a folder, not a data file"},
      {"a folder to write to", {"--export", dir_.File("no/such/out.png").c_str(), path}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ViewerRun run = RunViewer(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.errors.contains(c.says)) << run.errors.toStdString();
  }
  // Checked once after all the cases, as most of them name this output: no refused run may leave a
  // file behind.
  EXPECT_FALSE(QFile::exists(out));
  QProcess help;
  // Started directly because the help goes to standard output, while RunViewer hands back only the
  // error stream.
  help.start(QString::fromLocal8Bit(std::getenv("ORVIK_TEST_BIN_DIR")) + "/OrvikView", {"--help"});
  ASSERT_TRUE(help.waitForFinished(30'000));
  EXPECT_EQ(help.exitCode(), 0);
  const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
  EXPECT_TRUE(text.startsWith("Usage: OrvikView [options] [FILE...]")) << text.toStdString();
  EXPECT_TRUE(text.contains("--export <out>")) << text.toStdString();
}

}  // namespace
}  // namespace orvik
