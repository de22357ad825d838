/*
 * Exercises the display's widgets by setting their state, grabbing them as images and counting
 * pixels of given colours, or by sending them real mouse and wheel events. Partial repaints are
 * tested by comparing a widget changed step by step with a new one given the same state. Two tests
 * call setters from another thread, where a change takes effect only once the user-interface
 * thread handles it, so they join the thread before processing events. The widgets need a running
 * QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "display/busy_notice.h"
#include "display/c_lightning_alarm.h"
#include "display/c_num_led.h"
#include "display/c_percent.h"
#include "display/c_selector.h"
#include "display/c_toggle.h"
#include "display/named_colours.h"
#include "display/widget_support.h"
#include "widget_test_support.h"

namespace orvik {
namespace {

using test::CountColour;
using test::Grab;

using ComponentsTest = ::testing::Test;

// Pixel counts stand in for reading the digits. Three 8s light 21 segments and three 1s light six,
// while the plus and the point are the same in both texts. Those shared pixels pull the ratio
// below 3.5, so the test asks only for more than double.
TEST_F(ComponentsTest, NumericDisplayShowsItsTextInTheDigitColour) {
  CNumLED led;
  led.resize(400, 108);
  EXPECT_EQ(led.Text(), QStringLiteral("0.00"));
  EXPECT_EQ(led.DigitCount(), 4);
  led.SetBackColor(ToQColor(colours::kBlack));
  led.SetDigitColor(ToQColor(colours::kGreen));
  ASSERT_TRUE(led.SetText(QStringLiteral("+8.88")));
  const int eights = CountColour(Grab(led), ToQColor(colours::kGreen));
  ASSERT_TRUE(led.SetText(QStringLiteral("+1.11")));
  const int ones = CountColour(Grab(led), ToQColor(colours::kGreen));
  EXPECT_GT(ones, 0);
  EXPECT_GT(eights, 2 * ones) << "an 8 lights seven segments, a 1 two";

  ASSERT_TRUE(led.SetText(QStringLiteral("-1.11")));
  // Only the sign differs from the text before, so a lower count can come only from the plus
  // losing its upright stroke.
  EXPECT_LT(CountColour(Grab(led), ToQColor(colours::kGreen)), ones) << "a minus is half a plus";

  led.SetDigitColor(ToQColor(colours::kRed));
  const QImage red = Grab(led);
  EXPECT_GT(CountColour(red, ToQColor(colours::kRed)), 0);
  EXPECT_EQ(CountColour(red, ToQColor(colours::kGreen)), 0);
}

TEST_F(ComponentsTest, NumericDisplayRefusesWhatItCannotShow) {
  CNumLED led;
  ASSERT_TRUE(led.SetText(QStringLiteral("+6.15")));
  // A text may have one leading sign and one point, and needs at least a digit. Spaces, commas, a
  // sign at the end and these 17 digits are refused. A refused text must leave the shown one as it
  // was, which is checked after the loops.
  for (const char* bad : {"", "+", "abc", "6.1.5", "+-6", "6+", "12345678901234567", " 6.15", "6,15"}) {
    EXPECT_FALSE(led.SetText(QString::fromLatin1(bad))) << bad;
  }
  for (const char* good : {"0.00", "-62.50", "+99.99", "7", ".5"}) EXPECT_TRUE(CNumLED::IsDisplayable(good)) << good;
  EXPECT_EQ(led.Text(), QStringLiteral("+6.15"));
  EXPECT_FALSE(led.SetDigitCount(0));
  EXPECT_FALSE(led.SetDigitCount(CNumLED::kMaxDigits + 1));
  EXPECT_EQ(led.DigitCount(), 4);
}

TEST_F(ComponentsTest, NumericDisplayTakesReaderCallsInOrder) {
  CNumLED led;
  // Digit count and text must go through the same queue, because each text is meant for the count
  // set just before it. The last round is i = 99, which sets 4 digits and "0.99"; the round before
  // sets 5 and "108.00". Joining before the events are processed makes the check for the untouched
  // "0.00" certain.
  std::jthread([&] {
    for (int i = 0; i < 100; ++i) {
      led.SetDigitCount(i % 2 == 0 ? 5 : 4);
      led.SetText(QString::number(i % 2 == 0 ? 10.0 + i : i / 100.0, 'f', 2));
    }
  }).join();
  EXPECT_EQ(led.Text(), QStringLiteral("0.00")) << "applied on the user-interface thread only";
  QCoreApplication::processEvents();
  EXPECT_EQ(led.Text(), QStringLiteral("0.99"));
  EXPECT_EQ(led.DigitCount(), 4);
}

TEST_F(ComponentsTest, NumericDisplayNamesItsSourceAndUnitAndShowsDashesWithoutData) {
  CNumLED led;
  led.resize(200, 54);
  led.SetDigitColor(ToQColor(colours::kGreen));
  ASSERT_TRUE(led.SetText(QStringLiteral("+8.88")));
  const QColor lightGrey = ToQColor(colours::kLightGrey);
  // Without a label or unit nothing is drawn in light grey, so light grey found later belongs to
  // one of them.
  const QImage bare = Grab(led);
  EXPECT_EQ(CountColour(bare, lightGrey), 0);
  const int digits = CountColour(bare, ToQColor(colours::kGreen));

  led.SetLabel(QStringLiteral("Mill 1"));
  led.SetUnitText(QStringLiteral("kV/m"));
  const QImage named = Grab(led);
  EXPECT_GT(CountColour(named, lightGrey, QRect(0, 0, 100, 14)), 20) << "the name at the top left";
  EXPECT_GT(CountColour(named, lightGrey, QRect(150, 14, 50, 40)), 20) << "the unit at the right";
  // The digits may shrink to make room for the name and unit, but must keep more than a third of
  // their former pixels.
  EXPECT_GT(CountColour(named, ToQColor(colours::kGreen)), digits / 3) << "the digits still readable";

  // No data: dashes in grey, no digit of the last value; the next value ends it.
  led.ShowNoData();
  const QImage dashes = Grab(led);
  EXPECT_TRUE(led.ShowsNoData());
  EXPECT_EQ(CountColour(dashes, ToQColor(colours::kGreen)), 0);
  EXPECT_GT(CountColour(dashes, ToQColor(colours::kGrey)), 50);
  // There is no separate call to end the no-data state: an accepted text does it.
  ASSERT_TRUE(led.SetText(QStringLiteral("+1.11")));
  EXPECT_FALSE(led.ShowsNoData());
  EXPECT_GT(CountColour(Grab(led), ToQColor(colours::kGreen)), 0);
}

TEST_F(ComponentsTest, NumericDisplayRepaintsOnlyWhatChangedYetLooksAsIfRedrawnWhole) {
  CNumLED led;
  led.resize(300, 80);
  led.SetLabel(QStringLiteral("Mill 1"));
  led.SetUnitText(QStringLiteral("kV/m"));
  led.SetDigitColor(ToQColor(colours::kMagenta));
  ASSERT_TRUE(led.SetText(QStringLiteral("+1.15")));
  // Builds a new display from the current state of the changed one, so its picture owes nothing to
  // earlier repaints. A step that changes a further property must have that property copied here
  // too, or the pictures will differ for no fault of the repainting. The no-data state is set last
  // because setting a text ends it.
  const auto fresh = [&] {
    CNumLED same;
    same.resize(led.size());
    same.SetLabel(led.Label());
    same.SetUnitText(led.UnitText());
    same.SetDigitColor(led.DigitColor());
    same.SetText(led.Text());
    if (led.ShowsNoData()) same.ShowNoData();
    return Grab(same);
  };
  // The order of the steps matters, since each starts from the state the one before left. "+1.16"
  // to "-1.16" changes the sign alone, and "+0.05" to "+0.06" after the resize changes one digit,
  // which shows that partial repainting still works at the new size.
  test::ExpectRepaintsLikeAWholeRedraw(
      led,
      {
          {"the last digit", [&] { led.SetText(QStringLiteral("+1.16")); }, 0.3},
          {"the sign", [&] { led.SetText(QStringLiteral("-1.16")); }, 0.3},
          {"one more position", [&] { led.SetText(QStringLiteral("-21.16")); }},
          {"no data", [&] { led.ShowNoData(); }},
          {"data again", [&] { led.SetText(QStringLiteral("+0.05")); }},
          {"the colour", [&] { led.SetDigitColor(ToQColor(colours::kRed)); }},
          {"the label", [&] { led.SetLabel(QStringLiteral("Mill 2")); }},
          {"the unit", [&] { led.SetUnitText(QStringLiteral("V/m")); }},
          {"the size", [&] { led.resize(330, 90); }},
          {"a digit after the size", [&] { led.SetText(QStringLiteral("+0.06")); }, 0.3},
      },
      fresh);
}

TEST_F(ComponentsTest, WidgetsOfAFrameRepaintTogetherAtMostOnceATurnAndGoOnWithoutIt) {
  // Records paint events by widget and counts the window's update requests, and returns false so
  // that the events still reach their widgets. The window is watched as well, so a paint of the
  // window itself would also be recorded and upset the exact counts below.
  struct Paints : QObject {
    std::vector<QWidget*> painted;
    int passes = 0;  // the window's paint passes
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted.push_back(static_cast<QWidget*>(o));
      if (e->type() == QEvent::UpdateRequest) ++passes;
      return false;
    }
  } paints;
  QWidget window;
  window.resize(800, 300);
  // Held by pointer so that the test can destroy the frame while the widgets that joined it live
  // on.
  auto frame = std::make_unique<RedrawFrame>();
  auto* first = new CNumLED(&window);
  auto* second = new CNumLED(&window);
  auto* rings = new CLightningAlarm(&window);
  first->setGeometry(0, 0, 300, 100);
  second->setGeometry(0, 150, 300, 100);
  rings->setGeometry(400, 0, 300, 300);
  for (CNumLED* led : {first, second}) led->JoinFrame(frame.get());
  rings->JoinFrame(frame.get());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return !first->RedrawPending() && !second->RedrawPending() && !rings->RedrawPending(); }));
  // Waits longer than the 40 ms between turns, so that the first change below is not held back by
  // the paints of showing the window.
  QTest::qWait(50);
  window.installEventFilter(&paints);
  for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(rings)}) {
    w->installEventFilter(&paints);
  }

  // Changes to all three at once: one turn, one pass, each repainted once.
  const std::uint64_t turns = frame->Turns();
  first->SetText(QStringLiteral("+1.23"));
  rings->SetActive(true);
  second->SetText(QStringLiteral("-4.56"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return paints.painted.size() >= 3 && !rings->RedrawPending(); }));
  // The wait above ends as soon as three paints are seen. Waiting for more than another turn lets
  // a surplus paint or pass arrive and be counted.
  QTest::qWait(60);
  EXPECT_EQ(frame->Turns(), turns + 1);
  EXPECT_EQ(paints.painted.size(), 3U);
  EXPECT_EQ(paints.passes, 1);

  // One a few milliseconds after the other: the first at once, the later two together in the
  // next turn, not a pass each.
  paints.painted.clear();
  paints.passes = 0;
  first->SetText(QStringLiteral("+2.00"));
  QTest::qWait(5);
  second->SetText(QStringLiteral("+3.00"));
  QTest::qWait(5);
  rings->SetActive(false);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return paints.painted.size() >= 3 && !rings->RedrawPending(); }));
  QTest::qWait(60);
  EXPECT_EQ(paints.painted.size(), 3U);
  // The first change may use one pass at once; the other two come about 5 and 10 ms later, inside
  // the same 40 ms, and so must share the second.
  EXPECT_LE(paints.passes, 2);

  // Changes every 5 ms for 400 ms, taking turns: at most one turn per 40 ms.
  const std::uint64_t before = frame->Turns();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 80; ++i) {
    (i % 2 == 0 ? first : second)->SetText(QString::number(i % 10) + QStringLiteral(".00"));
    QTest::qWait(5);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !first->RedrawPending() && !second->RedrawPending(); }));
  // At exactly 400 ms this allows 400 / 40 + 2 = 12 turns for 80 changes; the 2 covers the turns
  // at either end. The time is measured because a busy machine stretches the 5 ms waits, and more
  // turns are then rightful.
  EXPECT_LE(frame->Turns() - before, static_cast<std::uint64_t>(elapsed / RedrawPacer::kMinInterval + 2));
  EXPECT_GE(frame->Turns() - before, 2U);

  // The frame gone (the window's own parts are destroyed before its children), each repaints by
  // itself again.
  frame.reset();
  paints.painted.clear();
  // With no frame to schedule it, this change reaches the screen only if the display has gone back
  // to its own redraws.
  first->SetText(QStringLiteral("+7.00"));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return !paints.painted.empty(); }));
  window.removeEventFilter(&paints);
  for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(rings)}) {
    w->removeEventFilter(&paints);
  }
}

TEST_F(ComponentsTest, PanelFitsItsLineAndShowsItsNote) {
  // The banner of a four-source layout at its text size: a long reason still fits.
  CPercent banner(QStringLiteral("-- Status --"), ToQColor(colours::kLightGrey), CPercent::PanelFace());
  banner.resize(453, 30);
  banner.SetTextSize(22);
  // The texts grow longer from one to the next, so the last is the hardest to fit. Its ink must
  // stay between x 45 and 408 of the panel's 453 pixels.
  for (const char* text : {"Rotor Fault", "Self-Test Fault", "No data from /dev/ttyUSB0 for 45 s"}) {
    banner.SetCaption(QString::fromLatin1(text));
    const QImage image = Grab(banner);
    const QRect ink = test::BoundsOfColour(image, Qt::black);
    EXPECT_GT(ink.width(), 20) << text;
    // Inside the panel, clear of the cut corners.
    EXPECT_GE(ink.left(), 45) << text;
    EXPECT_LE(ink.right(), 453 - 45) << text;
    EXPECT_GE(ink.top(), 1) << text;
    EXPECT_LE(ink.bottom(), 28) << text;
  }
  // The long text is still the caption here, so the font must have been made smaller than the 22
  // asked for.
  EXPECT_LT(banner.FittedFont().pointSizeF(), 22);

  CPercent panel(QStringLiteral("High Field"), ToQColor(colours::kYellow), CPercent::PanelFace());
  panel.resize(318, 30);
  panel.SetTextSize(15);
  const int plain = CountColour(Grab(panel), Qt::black);
  panel.SetNote(QStringLiteral("4:12"));
  EXPECT_EQ(panel.Line(), QStringLiteral("High Field  4:12"));
  EXPECT_GT(CountColour(Grab(panel), Qt::black), plain);
  // An empty note must take away the two separating spaces as well, leaving the caption alone.
  panel.SetNote({});
  EXPECT_EQ(panel.Line(), QStringLiteral("High Field"));
}

// Samples single pixels for the shape: two opposite corners must not be yellow, while points just
// inside the left and top edges must be. The text is found by counting black in a middle strip
// from x 100 to 217 and in a small square near the left end, which must have none.
TEST_F(ComponentsTest, PanelHasCutCornersAndCentredText) {
  CPercent panel(QStringLiteral("High Field"), ToQColor(colours::kYellow), CPercent::PanelFace());
  panel.resize(318, 30);
  panel.SetTextSize(15);
  const QImage image = Grab(panel);
  EXPECT_NE(image.pixel(0, 0), ToQColor(colours::kYellow).rgb());
  EXPECT_NE(image.pixel(317, 29), ToQColor(colours::kYellow).rgb());
  EXPECT_EQ(image.pixel(2, 15), ToQColor(colours::kYellow).rgb()) << "the middle of the left edge is panel";
  EXPECT_EQ(image.pixel(159, 1), ToQColor(colours::kYellow).rgb()) << "and so is the middle of the top";
  const int ink = CountColour(image, Qt::black, QRect(100, 0, 118, 30));
  EXPECT_GT(ink, 50) << "text in the middle";
  EXPECT_EQ(CountColour(image, Qt::black, QRect(33, 5, 20, 20)), 0) << "and not at the sides";

  panel.SetTextSize(0);
  EXPECT_EQ(CountColour(Grab(panel), Qt::black, QRect(33, 3, 252, 24)), 0) << "no text at size 0";
  panel.SetTextSize(7);
  panel.SetCaption(QStringLiteral("Rotor Fault"));
  EXPECT_EQ(panel.Caption(), QStringLiteral("Rotor Fault"));
  EXPECT_GT(CountColour(Grab(panel), Qt::black, QRect(33, 3, 252, 24)), 0);
}

TEST_F(ComponentsTest, ToggleFlipsOnEveryClickBeforeReportingIt) {
  CToggle toggle;
  toggle.resize(30, 30);
  EXPECT_TRUE(toggle.GetValue()) << "sounds start on";
  std::vector<bool> seen;
  // The slot reads the toggle's value while the signal is being sent, so it records whether the
  // flip came first. Starting from true, three clicks must be seen as false, true, false; a signal
  // sent before the flip would give true, false, true.
  QObject::connect(&toggle, &CToggle::Click, [&] { seen.push_back(toggle.GetValue()); });
  QTest::mouseClick(&toggle, Qt::LeftButton);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(toggle.GetValue());
  // The right button must neither flip the toggle nor send the signal.
  QTest::mouseClick(&toggle, Qt::RightButton);
  EXPECT_EQ(seen.size(), 3U);
}

// Gives the tests a knob with eight positions evenly round the dial: position i lies at 45 × (i +
// 1) degrees, so position 3 is at 180 and position 7 at 360. Tests that need another layout
// redefine single positions on their own copy.
class SelectorTest : public ComponentsTest {
 protected:
  SelectorTest() {
    knob_.resize(300, 108);
    knob_.SetPositionCount(8);
    const char* labels[] = {"5 Minutes", "15 Minutes", "30 Minutes", "1 Hour",
                            "2 Hours",   "4 Hours",    "8 Hours",    "24 Hours"};
    for (int i = 0; i < 8; ++i) {
      knob_.DefinePosition(i, labels[i], ToQColor(colours::kGrey), 45.0 * (i + 1), 0, 0, 0);
    }
  }
  CSelector knob_;
};

TEST_F(SelectorTest, ClickingALabelTurnsTheKnobAndSettingItDoesNot) {
  QSignalSpy changed(&knob_, &CSelector::PositionChanged);
  // Setting a position from code sends no signal; only the user's own turning does. Code that
  // restores a stored setting therefore doesn't set off the handler for a change.
  knob_.SetPosition(3);
  EXPECT_EQ(knob_.GetPosition(), 3);
  EXPECT_EQ(changed.count(), 0);

  // The label's rectangle is in the widget's own coordinates, so its centre can be clicked
  // directly whatever the layout.
  QTest::mouseClick(&knob_, Qt::LeftButton, {}, knob_.LabelRect(5).center().toPoint());
  EXPECT_EQ(knob_.GetPosition(), 5);
  EXPECT_EQ(changed.count(), 1);
  QTest::mouseClick(&knob_, Qt::LeftButton, {}, knob_.LabelRect(5).center().toPoint());
  EXPECT_EQ(changed.count(), 1) << "the same position again is no change";

  // Towards a position: straight up from the centre is 180°, position 3.
  QTest::mouseClick(&knob_, Qt::LeftButton, {}, QPoint(150, 30));
  EXPECT_EQ(knob_.GetPosition(), 3);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(SelectorTest, LabelsDoNotOverlapAndStayInside) {
  // The time knob as the fixture sets it, and the scale knob with its three moved positions.
  CSelector scale;
  scale.resize(300, 108);
  scale.SetPositionCount(10);
  const char* labels[] = {"0.5 kV/m", "1 kV/m", "2 kV/m", "5 kV/m", "7.5 kV/m", "10 kV/m", "15 kV/m", "20 kV/m"};
  for (int i = 0; i < 8; ++i) scale.DefinePosition(i, labels[i], ToQColor(colours::kGrey), 45.0 * (i + 1), 0, 0, 0);
  scale.DefinePosition(8, QStringLiteral("50 kV/m"), ToQColor(colours::kGrey), 325, -0.17, 0.01, 1.07);
  scale.DefinePosition(9, QStringLiteral("100 kV/m"), ToQColor(colours::kGrey), 360, 0.22, 0.29, 0.77);
  // Position 7 was already defined in the loop at 360 degrees; this second definition replaces it,
  // which leaves that angle to position 9.
  scale.DefinePosition(7, QStringLiteral("20 kV/m"), ToQColor(colours::kGrey), 320, -0.19, 0.01, 0.83);
  for (CSelector* knob : {&knob_, &scale}) {
    for (int i = 0; i < knob->PositionCount(); ++i) {
      EXPECT_TRUE(QRectF(knob->rect()).contains(knob->LabelRect(i))) << i;
      // Starting at i + 1 compares each pair of labels once: 28 pairs for the time knob and 45 for
      // the scale knob.
      for (int j = i + 1; j < knob->PositionCount(); ++j) {
        EXPECT_FALSE(knob->LabelRect(i).intersects(knob->LabelRect(j))) << i << " " << j;
      }
    }
  }
}

TEST_F(SelectorTest, PositionsCanBeRedefinedAndOddPositionsAreKept) {
  ASSERT_TRUE(knob_.SetPositionCount(10));
  EXPECT_TRUE(knob_.DefinePosition(9, QStringLiteral("100 kV/m"), ToQColor(colours::kGrey), 360, 0.22, 0.29, 0.77));
  EXPECT_FALSE(knob_.DefinePosition(10, QStringLiteral("x"), ToQColor(colours::kGrey), 0, 0, 0, 0));
  EXPECT_FALSE(knob_.SetPositionCount(-1));
  EXPECT_EQ(knob_.PositionAt(9).label, QStringLiteral("100 kV/m"));
  // Position 8 was added by the new count but not defined. Its default follows the rule 45 ×
  // (index + 1), giving 405 degrees, more than a full turn.
  EXPECT_DOUBLE_EQ(knob_.PositionAt(8).angle, 45.0 * 9) << "a new position's default angle";
  knob_.SetPosition(12);
  EXPECT_EQ(knob_.GetPosition(), 12) << "a stored position outside the knob is given back as it is";
  // Drawing must cope with a position that has no entry, since 12 is past the last index, 9.
  EXPECT_FALSE(Grab(knob_).isNull());
}

// The wheel follows the angles, not the indexes. With position 7 moved to 290 degrees it lies
// between position 5 at 270 and position 6 at 315, so two notches of -120 go 5, 7, 6 and two of
// 120 go back 6, 7, 5. Each notch sends one signal, four in all.
TEST_F(SelectorTest, TheWheelTurnsToTheNeighbourRoundTheDial) {
  knob_.DefinePosition(7, QStringLiteral("24 Hours"), ToQColor(colours::kGrey), 290, 0, 0, 0);  // between 5 and 6
  QSignalSpy changed(&knob_, &CSelector::PositionChanged);
  knob_.SetPosition(5);
  // A delta of 120 is one notch of an ordinary wheel. The event is sent directly, so the knob has
  // handled it by the time this returns.
  const auto turn = [&](int delta) {
    QWheelEvent wheel(QPointF(150, 54), knob_.mapToGlobal(QPointF(150, 54)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&knob_, &wheel);
  };
  turn(-120);
  EXPECT_EQ(knob_.GetPosition(), 7);
  turn(-120);
  EXPECT_EQ(knob_.GetPosition(), 6);
  turn(120);
  turn(120);
  EXPECT_EQ(knob_.GetPosition(), 5);
  EXPECT_EQ(changed.count(), 4);
}

TEST_F(ComponentsTest, LightningDisplayKeepsRingsAndLightsTheirMarkers) {
  CLightningAlarm alarm;
  std::vector<double> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back(i);
  // The return value is the number of rings kept. Those past the limit are dropped from the end:
  // of 1 to 40, the first 32 stay.
  EXPECT_EQ(alarm.SetRings(forty), CLightningAlarm::kMaxRings);
  EXPECT_EQ(alarm.Rings().size(), 32U);
  EXPECT_EQ(alarm.Rings().back(), 32);

  const std::vector<double> rings = {6, 12, 18, 24};
  EXPECT_EQ(alarm.SetRings(rings), 4);
  alarm.SetRing(true, 12);
  // Rings are addressed by their distance, not their index. No ring lies at 0, so this call must
  // light nothing, where an index would have lit the first ring.
  alarm.SetRing(true, 0);
  EXPECT_TRUE(alarm.IsRingLit(12));
  EXPECT_FALSE(alarm.IsRingLit(6));
  EXPECT_FALSE(alarm.IsRingLit(0));
  const std::vector<double> moreRings = {6, 12, 18, 24, 30};
  alarm.SetRings(moreRings);
  EXPECT_TRUE(alarm.IsRingLit(12)) << "a lit ring stays lit when the rings are given again";
  alarm.SetRing(false, 12);
  EXPECT_FALSE(alarm.IsRingLit(12));
  // A negative distance and one that is not a number are left out, and only the 5 is counted.
  const std::vector<double> odd = {-1, NAN, 5};
  EXPECT_EQ(alarm.SetRings(odd), 1);
}

TEST_F(ComponentsTest, LightningDisplayShowsLitRingsAndIndicatorsOnlyWhileActive) {
  CLightningAlarm alarm;
  alarm.resize(250, 462);
  const std::vector<double> rings = {6, 12, 18, 24};
  alarm.SetRings(rings);
  alarm.SetUnitText(QStringLiteral("miles"));
  alarm.SetActive(true);
  const QColor magenta = ToQColor(colours::kMagenta);
  const QColor yellow = ToQColor(colours::kYellow);
  const QColor red = ToQColor(colours::kRed);
  // No ring is lit yet, so magenta in later pictures must come from a lit ring.
  EXPECT_EQ(CountColour(Grab(alarm), magenta), 0);

  alarm.SetRing(true, 18);
  alarm.SetHighFieldIndicator(true);
  QImage image = Grab(alarm);
  EXPECT_GT(CountColour(image, magenta), 100);
  EXPECT_GT(CountColour(image, yellow), 100);
  EXPECT_EQ(CountColour(image, red), 0);
  alarm.SetVeryHighFieldIndicator(true);
  EXPECT_GT(CountColour(Grab(alarm), red), 100);

  // Being inactive changes only the drawing. The lit rings are kept, so they need not be set again
  // when the display becomes active.
  alarm.SetActive(false);
  image = Grab(alarm);
  EXPECT_EQ(CountColour(image, magenta), 0) << "greyed";
  EXPECT_EQ(CountColour(image, yellow), 0);
  EXPECT_EQ(CountColour(image, red), 0);
  EXPECT_TRUE(alarm.IsRingLit(18)) << "but it keeps what was set";

  alarm.resize(0, 0);
  EXPECT_TRUE(Grab(alarm).isNull()) << "with the lightning alarm off the display has no size";
}

TEST_F(ComponentsTest, LightningDisplayFadesOldRingsAndShowsItsTextLines) {
  CLightningAlarm alarm;
  alarm.resize(128, 259);
  const std::vector<double> rings = {6, 12, 18, 24};
  alarm.SetRings(rings);
  alarm.SetUnitText(QStringLiteral("miles"));
  alarm.SetActive(true);
  alarm.SetTextPixels(16);
  const QColor magenta = ToQColor(colours::kMagenta);
  alarm.SetRing(true, 12);
  const int fresh = CountColour(Grab(alarm), magenta);
  EXPECT_GT(fresh, 50);
  alarm.SetRingFreshness(12, 0.2);
  EXPECT_DOUBLE_EQ(alarm.RingFreshness(12), 0.2);
  // Only the full colour is counted, so a dimmed ring counts as 0 though it is still drawn and
  // still lit.
  EXPECT_EQ(CountColour(Grab(alarm), magenta), 0) << "an old ring is drawn dimmer";
  alarm.SetRing(true, 12);
  EXPECT_DOUBLE_EQ(alarm.RingFreshness(12), 1.0) << "a ring lit anew is fresh";
  // A freshness above the range is limited to 1, not refused: the ring was already at 1, and 7
  // must not be stored.
  alarm.SetRingFreshness(12, 7);
  EXPECT_DOUBLE_EQ(alarm.RingFreshness(12), 1.0);

  // The text lines below the rings, in white, at least the height asked for.
  const QRect bottom(0, 259 - 70, 128, 70);
  // The unit word is white too, so its count is taken first and the text lines must add well over
  // it.
  const int unitOnly = CountColour(Grab(alarm), Qt::white, bottom);
  alarm.SetTextLines({QStringLiteral("7 mi, 14:32:05"), QStringLiteral("2 in 10 min")});
  const QImage lines = Grab(alarm);
  EXPECT_GT(CountColour(lines, Qt::white, bottom), unitOnly + 100);
  EXPECT_EQ(alarm.TextLines().size(), 2);
  // The unit word: its letters are at least 16 pixels of line high (an "l" stands most of that).
  alarm.SetTextLines({});
  const QRect unit = test::BoundsOfColour(Grab(alarm), Qt::white).intersected(bottom);
  EXPECT_GE(unit.height(), 10);
}

TEST_F(ComponentsTest, LightningDisplayRepaintsOnlyWhatChangedYetLooksAsIfRedrawnWhole) {
  CLightningAlarm alarm;
  alarm.resize(250, 400);
  std::vector<double> rings = {6, 12, 18, 24};
  alarm.SetRings(rings);
  alarm.SetUnitText(QStringLiteral("miles"));
  alarm.SetActive(true);
  alarm.SetTextLines({QStringLiteral("No strikes seen"), QStringLiteral("0 in 10 min"), QStringLiteral("All clear")});
  // Copies the changed display's state into a new one. Lighting a ring sets its freshness back to
  // 1, so the freshness must be set after it. The text height is not copied but fixed at 18, the
  // value the first step sets; a step that set another height would need it changed here as well.
  const auto fresh = [&] {
    CLightningAlarm same;
    same.resize(alarm.size());
    same.SetRings(alarm.Rings());
    for (const double r : alarm.Rings()) {
      same.SetRing(alarm.IsRingLit(r), r);
      same.SetRingFreshness(r, alarm.RingFreshness(r));
    }
    same.SetUnitText(alarm.UnitText());
    same.SetHighFieldIndicator(alarm.HighFieldIndicator());
    same.SetVeryHighFieldIndicator(alarm.VeryHighFieldIndicator());
    same.SetActive(alarm.IsActive());
    same.SetTextLines(alarm.TextLines());
    same.SetTextPixels(18);
    return Grab(same);
  };
  // Keeps the first two lines the same from call to call, so that going from "Clears in 14:54" to
  // "Clears in 14:53" changes only the last line.
  const auto lines = [&](const char* last) {
    alarm.SetTextLines({QStringLiteral("2 mi, 08:17:25"), QStringLiteral("7 in 10 min"), QString::fromLatin1(last)});
  };
  test::ExpectRepaintsLikeAWholeRedraw(
      alarm,
      {
          {"the text pixels", [&] { alarm.SetTextPixels(18); }},
          {"the threat", [&] { lines("Clears in 14:54"); }},
          {"the countdown", [&] { lines("Clears in 14:53"); }, 0.1},
          {"a ring lit", [&] { alarm.SetRing(true, 12); }},
          {"its freshness", [&] { alarm.SetRingFreshness(12, 0.5); }},
          {"an indicator", [&] { alarm.SetVeryHighFieldIndicator(true); }},
          {"a line fewer", [&] { alarm.SetTextLines({QStringLiteral("All clear")}); }},
          {"the unit", [&] { alarm.SetUnitText(QStringLiteral("kilometers")); }},
          {"the rings",
           [&] {
             // Ring 12, lit and half faded by the earlier steps, is not among the new distances,
             // so the repaint must also clear the place where it stood.
             rings = {5, 10, 20};
             alarm.SetRings(rings);
           }},
          {"inactive", [&] { alarm.SetActive(false); }},
          {"the size", [&] { alarm.resize(300, 420); }},
          {"the countdown after the size", [&] { alarm.SetTextLines({QStringLiteral("Clears in 9:59")}); }, 0.1},
      },
      fresh);
}

TEST_F(ComponentsTest, LightningLampsShowAsOutlinesWhenDark) {
  CLightningAlarm alarm;
  alarm.resize(250, 462);
  alarm.SetActive(true);
  const QImage image = Grab(alarm);
  // Neither lamp lit, but each drawn: something other than black in the top band's two halves.
  const int band = 40;
  // Counts pixels whose brightness is over 80 of 255 whatever their hue, so a grey outline counts
  // and the black ground does not.
  const auto drawn = [&](const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) n += QColor(image.pixel(x, y)).value() > 80 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(drawn(QRect(0, 0, 125, band)), 60);
  EXPECT_GT(drawn(QRect(125, 0, 125, band)), 60);
}

TEST_F(ComponentsTest, LightningDisplayTakesAReaderRingBeforeALaterOneFromTheUserInterface) {
  CLightningAlarm alarm;
  const std::vector<double> rings = {6, 12};
  alarm.SetRings(rings);
  std::jthread([&] { alarm.SetRing(true, 6); }).join();
  // The reader's call is still waiting in the queue at this point. If this later call took effect
  // ahead of it, processing the events would light the ring again and leave it lit for good.
  alarm.SetRing(false, 6);  // the tick puts it out after the reader lit it
  QCoreApplication::processEvents();
  EXPECT_FALSE(alarm.IsRingLit(6));
}

TEST_F(ComponentsTest, BusyNoticeShowsTwoCentredLinesUntilClosed) {
  BusyNotice notice;
  EXPECT_FALSE(notice.IsOpen());
  notice.Open(QStringLiteral("Please Wait..."), QStringLiteral("Shutting down communication"));
  ASSERT_TRUE(notice.IsOpen());
  QWidget* window = notice.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  const QFontMetricsF metrics(QApplication::font());
  // The size is in dialog units, a quarter of the average character width across and an eighth of
  // the character height down, so it grows with the font. With characters 8 pixels wide and 16
  // high it would be 552 by 182. The tolerance of 1 allows for rounding to whole pixels.
  EXPECT_NEAR(window->width(), 276 * metrics.averageCharWidth() / 4, 1);
  EXPECT_NEAR(window->height(), 91 * metrics.height() / 8, 1);
  EXPECT_LE((window->geometry().center() - QGuiApplication::primaryScreen()->geometry().center()).manhattanLength(), 2);

  auto labels = window->findChildren<QLabel*>();
  // Child widgets are found in the order they were created, so the heading comes first and the
  // message second.
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), QStringLiteral("Please Wait..."));
  EXPECT_EQ(labels[0]->font().pixelSize(), 32);
  EXPECT_TRUE(labels[0]->font().bold());
  EXPECT_EQ(labels[1]->text(), QStringLiteral("Shutting down communication"));
  EXPECT_EQ(labels[1]->font().pixelSize(), 24);

  notice.Close();
  EXPECT_FALSE(notice.IsOpen());
  notice.Open(QStringLiteral("Please Wait..."), QStringLiteral("Saving configuration"));
  // The window and its labels are looked up again, because the pointers taken before closing may
  // no longer be valid.
  EXPECT_EQ(notice.Window()->findChildren<QLabel*>()[1]->text(), QStringLiteral("Saving configuration"));
  notice.Close();
  // Opening twice must leave no earlier notice behind: after the last close, no visible top-level
  // window may contain a label.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible() && w->findChild<QLabel*>());
}

}  // namespace
}  // namespace orvik
