// Builds a page's caption + field rows in a grid: a caption label whose buddy
// is the field, the field bound to its page value, and optionally a button
// beside it. A quantity of a register map with an option list becomes a
// read-only choice list, any other an entry.
//
//   FormBuilder form(frame);                      // a new grid in `frame`
//   form.field("L окружности, мм", quantities[l_circle], textvariable_l, "textvariable_l");
//   form.button("Ввод", "enter_k1", [this] { ... });   // beside the last field
#pragma once

#include "register_map/register_map.h"
#include "watched.h"

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class FormBuilder {
public:
    // Rows go into `grid` from `first_row` on, the caption in `column` and the
    // field in the next one; a null grid makes a new one on `parent`.
    explicit FormBuilder(QWidget *parent, QGridLayout *grid = nullptr, int first_row = 0, int column = 0);

    QLineEdit *entry(const QString &caption, WatchedText &value, const QString &name, int width = default_width);
    QComboBox *choice(const QString &caption, WatchedText &value, const QStringList &options, const QString &name,
                      int width = default_width);
    QLabel *label(const QString &caption, WatchedText &value, const QString &name, int width = default_width);
    // A choice list when the quantity has an option list, an entry otherwise.
    QWidget *field(const QString &caption, const regmap::Quantity &quantity, WatchedText &value, const QString &name,
                   int width = default_width);
    // A button in the column after the last row's field.
    QPushButton *button(const QString &text, const QString &name, std::function<void()> action);
    // A button on a row of its own, under the fields.
    QPushButton *button_row(const QString &text, const QString &name, std::function<void()> action);

    QGridLayout *grid() const { return grid_; }
    int next_row() const { return row_; }

    static constexpr int default_width = 120;

private:
    QWidget *add(const QString &caption, QWidget *field);

    QWidget *parent_;
    QGridLayout *grid_;
    int row_;
    int column_;
};

// A push button that never becomes the default button of its window.
QPushButton *plain_button(const QString &text, const QString &name, QWidget *parent);
