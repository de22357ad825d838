#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>

namespace orvik::test {

// The widget tests run in one application (offscreen), made before the first test and destroyed
// after the last, before the program's exit handlers.

// The widget as it paints itself, at its current size.
QImage Grab(QWidget& widget);

// What a shown top-level widget's window holds now, as its repaints so far have left it. A widget
// that repaints only what changed must leave it as Grab draws the whole.
QImage Shown(QWidget& window);

// The number of pixels of exactly that colour, in the whole image or inside area.
int CountColour(const QImage& image, const QColor& colour);
int CountColour(const QImage& image, const QColor& colour, const QRect& area);

// The smallest rectangle holding every pixel of that colour (empty when there is none).
QRect BoundsOfColour(const QImage& image, const QColor& colour);

// Runs the event loop until done() or about a second has passed; returns done().
bool ProcessEventsUntil(const std::function<bool()>& done);

}  // namespace orvik::test
