#include "viewer/view_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "acquisition/field_value.h"
#include "display/c_strip.h"
#include "display/widget_test_support.h"
#include "records/data_file.h"
#include "settings/registry_store.h"
#include "support/temp_dir.h"
#include "viewer/print_rect.h"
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
  QString ChooseDataFile(QWidget* /*parent*/, const QString& initialFolder) override {
    folders << initialFolder;
    return chosenFile;
  }
  // Prints to pdfFile on page, with no margins; cancels when pdfFile is empty.
  bool ChoosePrinter(QWidget* /*parent*/, QPrinter& printer) override {
    ++printDialogs;
    if (pdfFile.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfFile);
    printer.setPageSize(page);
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
  QStringList messages;
  int abouts = 0;
};

std::string Line(int second, std::string_view valueText) {
  return std::string(
      DataLine(LocalTime{2013, 7, 4, second / 3600, second / 60 % 60, second % 60, 0}, valueText, 0).View());
}

class ViewWindowTest : public ::testing::Test {
 protected:
  std::string StoreFile() const { return dir_.File("registry.reg"); }

  QString DataFile(const std::string& name, const std::string& text) const {
    WriteFile(dir_.File(name), text);
    return QString::fromStdString(dir_.File(name));
  }

  // A window on path, shown, once its first load has ended; loaded tells how it ended.
  std::unique_ptr<ViewWindow> Show(const QString& path, bool& loaded) {
    auto window = std::make_unique<ViewWindow>(dialogs_, StoreFile(), path);
    QSignalSpy done(window.get(), &ViewWindow::FirstLoadDone);
    QSignalSpy failed(window.get(), &ViewWindow::FirstLoadFailed);
    window->show();
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.count() + failed.count() > 0; }));
    loaded = done.count() == 1;
    return window;
  }
  std::unique_ptr<ViewWindow> ShowLoaded(const QString& path) {
    bool loaded = false;
    auto window = Show(path, loaded);
    EXPECT_TRUE(loaded);
    return window;
  }

  TempDir dir_;
  FakeDialogs dialogs_;
};

TEST_F(ViewWindowTest, StartsWithThePathGivenOrAsksForOne) {
  const std::string store = StoreFile();
  EXPECT_EQ(PathsToShow({"/data/Mill-07042013.orvik"}, dialogs_, store), QStringList{"/data/Mill-07042013.orvik"});
  EXPECT_EQ(PathsToShow({"--verbose", "/data/a.orvik", "/data/b.orvik"}, dialogs_, store),
            (QStringList{"/data/a.orvik", "/data/b.orvik"}));
  EXPECT_TRUE(dialogs_.folders.isEmpty()) << "no dialog when a path is given";

  // Without a path the open dialog asks, starting in Orvik's logging folder; cancelling it
  // gives no path, and the program then ends without a window.
  {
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
  EXPECT_EQ(model.Trace(0).At(1), (ChartPoint{1460.5, -3.4}));
  EXPECT_EQ(model.Range(), (ValueRange{-2, 2}));
  EXPECT_EQ(model.Window(), (TimeWindow{1461, 1}));
  EXPECT_EQ(window->Chart().Scheme(), ViewerScreenScheme());
  EXPECT_EQ(window->Chart().GetCaption(), QString()) << "the caption is set by printing";
  EXPECT_EQ(window->LastLoaded(), path);
  EXPECT_TRUE(dialogs_.messages.isEmpty());
}

TEST_F(ViewWindowTest, TheChartHoldsTheFirst172800LinesOfALongerFile) {
  std::string text;
  for (int i = 0; i < 200'000; ++i) text += Line(i % 86'400, i < 172'800 ? "+0.50" : "+9.00");
  const auto window = ShowLoaded(DataFile("long.orvik", text));
  const TraceRing& trace = window->Chart().Model().Trace(0);
  ASSERT_EQ(trace.Size(), 172'800U);
  EXPECT_EQ(trace.Newest().value, 0.5);
  EXPECT_EQ(window->Chart().Model().Range(), (ValueRange{-1, 1}));
}

TEST_F(ViewWindowTest, AFileMissingAtStartUpIsNamedAndEndsTheProgram) {
  const QString path = QString::fromStdString(dir_.File("gone.orvik"));
  bool loaded = true;
  const auto window = Show(path, loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(dialogs_.messages, QStringList{"File not found: " + path});
}

TEST_F(ViewWindowTest, FileOpenReplacesTheChart) {
  const auto window = ShowLoaded(DataFile("a.orvik", Line(10, "+5.50") + Line(20, "+6.00") + Line(30, "+4.00")));
  const CStrip& chart = window->Chart();

  // Cancelled: nothing changes.
  window->OpenAction()->trigger();
  EXPECT_EQ(chart.Model().Trace(0).Size(), 3U);

  dialogs_.chosenFile = DataFile("b.orvik", Line(40, "-1.00") + Line(50, "+1.50"));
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
  EXPECT_EQ(dialogs_.folders.size(), 3);
}

TEST_F(ViewWindowTest, PlacementIsKeptInTheStoreFile) {
  {
    RegistryStore store(StoreFile());
    ReadViewPlacement(store);  // creates the key
    ASSERT_TRUE(WriteViewPlacement(store, {30, 40, 300, 500}));
  }
  const QString path = DataFile("a.orvik", Line(10, "+1.00"));
  {
    const auto window = ShowLoaded(path);
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(30, 40));
    EXPECT_EQ(window->frameGeometry().size(), QSize(500, 300));

    // The outer size, frame included, is what is kept.
    const QSize frame = window->frameGeometry().size() - window->size();
    window->resize(QSize(640, 480) - frame);
    window->move(50, 60);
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
    const QPoint corner = window->pos();
    window->close();
    EXPECT_EQ(ReadViewPlacement(store), (ViewPlacement{corner.x(), corner.y(), 480, 640}));
  }
}

TEST_F(ViewWindowTest, MenusAndAbout) {
  const auto window = ShowLoaded(DataFile("a.orvik", Line(10, "+1.00")));
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  QStringList file;
  for (const QAction* a : menus[0]->menu()->actions()) file << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(file, (QStringList{"&Open...", "&Add File...", "Open &Recent", "&Print...", "-", "E&xit"}));
  EXPECT_EQ(menus[1]->text(), "&View");
  EXPECT_EQ(window->AboutAction()->text(), "&About OrvikView...");
  window->AboutAction()->trigger();
  EXPECT_EQ(dialogs_.abouts, 1);
  EXPECT_EQ(view_text::AboutText(), "OrvikView Version 1.3\nElectric Field Mill Data Viewer");
}

// A page of a PDF file as pdftoppm draws it, at 72 dots per inch.
QImage RenderPage(const QString& pdf) {
  const QString prefix = pdf + "-page";
  QProcess pdftoppm;
  pdftoppm.start("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix});
  if (!pdftoppm.waitForFinished(30'000) || pdftoppm.exitCode() != 0) return {};
  return QImage(prefix + ".png").convertToFormat(QImage::Format_RGB32);
}

bool IsWhite(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }
bool IsDark(QRgb p) { return qGray(p) < 64; }

TEST_F(ViewWindowTest, PrintsTheChartBlackOnWhiteInTheMiddleOfThePage) {
  // A day of a slow swing between -3 and +3 kV/m, a line a minute.
  std::string text;
  for (int i = 0; i < 1440; ++i) {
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
    for (int copy = 0; copy < 2; ++copy) {
      dialogs_.pdfFile = QString::fromStdString(dir_.File("page" + std::to_string(copy) + ".pdf"));
      window->PrintAction()->trigger();
      printed[copy] = RenderPage(dialogs_.pdfFile);
      ASSERT_FALSE(printed[copy].isNull())
          << "no page drawn from " << dialogs_.pdfFile.toStdString() << " (pdftoppm comes with poppler-utils)";
    }
    EXPECT_EQ(printed[0], printed[1]) << "printing twice gives the same page";
    EXPECT_EQ(window->Chart().Scheme(), ViewerScreenScheme()) << "the screen scheme is back";
    EXPECT_EQ(window->Chart().GetCaption(), path);

    // Everything drawn lies in the rectangle a tenth of the page in from its top left, 80 % of
    // its sides in whole inches; in it the background is white and the trace dark.
    const QImage& image = printed[0];
    const PrintRect r = ChartPrintRect(page.widthMm, page.heightMm);
    const QRectF expected(r.left * 72, r.top * 72, r.width * 72, r.height * 72);
    // The caption takes the top of the rectangle; the trace is below it.
    const double belowCaption = expected.top() + (0.1 * expected.height());
    QRect drawn;
    QRect trace;
    int white = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (!IsWhite(p)) drawn |= QRect(x, y, 1, 1);
        if (IsDark(p) && y > belowCaption) trace |= QRect(x, y, 1, 1);
        if (IsWhite(p) && expected.contains(x, y)) ++white;
      }
    }
    EXPECT_TRUE(expected.adjusted(-1, -1, 1, 1).contains(drawn))
        << "drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height();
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
  EXPECT_EQ(window->Chart().GetCaption(), QString());
  EXPECT_EQ(window->Chart().Scheme(), ViewerScreenScheme());
  EXPECT_TRUE(QDir(QString::fromStdString(dir_.Path().string())).entryList({"*.pdf"}).isEmpty());
}

}  // namespace
}  // namespace orvik
