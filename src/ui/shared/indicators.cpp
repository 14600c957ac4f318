/*
 * Paints filled circles with thin black outlines, one per widget or a whole grid in one widget.
 * Setting a colour only stores it and asks Qt for a later repaint through paintEvent; setting the
 * colour already held causes none.
 */
#include "indicators.h"

#include <QPainter>

Circle::Circle(int diameter, QColor color, QWidget *parent) : QWidget(parent), diameter_(diameter), color_(color)
{
    // The outline is 1 wide and centred on the edge: diameter 17 paints from 0 to 18, inside 19.
    setFixedSize(diameter + 2, diameter + 2);
}

void Circle::set_color(const QColor &color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

void Circle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(color_);
    p.drawEllipse(QRectF(0.5, 0.5, diameter_, diameter_));
}

IndicatorGrid::IndicatorGrid(int columns, int rows, QColor color, QWidget *parent)
    : QWidget(parent), rows_(rows), colors_(columns * rows, color)
{
    setFixedSize(width, height);
}

void IndicatorGrid::set_color(int index, const QColor &color)
{
    // An index outside the grid is ignored.
    if (index < 0 || index >= colors_.size() || colors_[index] == color)
        return;
    colors_[index] = color;
    update();
}

void IndicatorGrid::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < colors_.size(); ++i) {
        p.setBrush(colors_[i]);
        // Column first: with 5 rows, i = 7 is column 1, row 2, at x = 106, y = 47.8.
        p.drawEllipse(QRectF(left + (i / rows_) * column_step, top + (i % rows_) * row_step, diameter, diameter));
    }
}
