// Windows sized for the screen they open on: the size a window is designed
// for where the screen holds it, smaller (and inside the screen) where it
// does not.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// The room `window` has: its screen's available geometry (without panels and
// docks) less the window's frame once it has one.
QRect screen_room(const QWidget *window);

// `wanted`, or as much of it as the window's screen holds.
QSize size_on_screen(const QWidget *window, QSize wanted);

// Sizes a window to size_on_screen(wanted), and again when it is first
// shown (with its frame then), keeping it inside its screen. Each secondary
// window calls it when built.
void fit_on_screen(QWidget *window, QSize wanted);
