// Indicator circles of the live pages: a single filled circle (the channel
// state of the measurements page) and the drawing area of the status page,
// one column of circles per channel.
#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

// Colours the circles take.
namespace indicator_color {
inline const QColor normal{0, 170, 0};     // channel state "Норма"
inline const QColor alarm{Qt::red};        // a flag is set
inline const QColor clear{170, 170, 170};  // a flag is clear
}  // namespace indicator_color

// One filled circle of a given diameter.
class Circle : public QWidget {
    Q_OBJECT
public:
    Circle(int diameter, QColor color, QWidget *parent = nullptr);
    void set_color(const QColor &color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int diameter_;
    QColor color_;
};

// A fixed drawing area with `columns` columns of `rows` circles, all of one
// colour at first. Circle i is column i / rows, row i % rows.
class IndicatorGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 300;
    static constexpr int height = 340;
    static constexpr int diameter = 17;
    static constexpr double column_step = 76;
    static constexpr double row_step = 22.9;
    static constexpr double left = 30;  // x of column 0's circles
    static constexpr double top = 2;    // y of row 0's circles

    IndicatorGrid(int columns, int rows, QColor color, QWidget *parent = nullptr);

    void set_color(int index, const QColor &color);
    QColor color(int index) const { return colors_.value(index); }
    const QList<QColor> &colors() const { return colors_; }
    // Centre of a circle's row and column in the area's coordinates.
    static double row_centre(int row) { return top + row * row_step + diameter / 2.0; }
    static double column_centre(int column) { return left + column * column_step + diameter / 2.0; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int rows_;
    QList<QColor> colors_;
};
