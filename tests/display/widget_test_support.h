#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>

namespace orvik::test {

// The application the widget tests run in (offscreen), made on first use.
void EnsureApplication();

// The base of widget test fixtures: the application exists before any widget member is made.
class WidgetTest : public ::testing::Test {
 protected:
  WidgetTest() { EnsureApplication(); }
};

// The widget as it paints itself, at its current size.
QImage Grab(QWidget& widget);

// The number of pixels of exactly that colour, in the whole image or inside area.
int CountColour(const QImage& image, const QColor& colour);
int CountColour(const QImage& image, const QColor& colour, const QRect& area);

// The smallest rectangle holding every pixel of that colour (empty when there is none).
QRect BoundsOfColour(const QImage& image, const QColor& colour);

// Runs the event loop until done() or about a second has passed; returns done().
bool ProcessEventsUntil(const std::function<bool()>& done);

}  // namespace orvik::test
