/*
 * Lays out a page's fields row by row in a grid. The field methods create a bound widget and pass
 * it to add, which places it beside its caption and advances row_; button then reaches back to the
 * row just filled, while button_row takes a fresh one.
 */
#include "form_builder.h"

#include "bindings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QPushButton *plain_button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = named(new QPushButton(text, parent), name);
    // In a dialog, an auto-default button could be pressed by Enter in an entry.
    b->setAutoDefault(false);
    return b;
}

FormBuilder::FormBuilder(QWidget *parent, QGridLayout *grid, int first_row, int column)
    : parent_(parent), grid_(grid ? grid : new QGridLayout(parent)), row_(first_row), column_(column)
{
}

QWidget *FormBuilder::add(const QString &caption, QWidget *field)
{
    // The parameter hides the function of the same name, hence the global qualifier.
    grid_->addWidget(::caption(caption, field, parent_), row_, column_);
    grid_->addWidget(field, row_, column_ + 1, Qt::AlignLeft);
    ++row_;
    return field;
}

QLineEdit *FormBuilder::entry(const QString &caption, WatchedText &value, const QString &name, int width)
{
    auto *e = bound_entry(value, name, parent_, width);
    add(caption, e);
    return e;
}

QComboBox *FormBuilder::choice(const QString &caption, WatchedText &value, const QStringList &options,
                               const QString &name, int width)
{
    auto *c = bound_choice(value, options, name, parent_, width);
    add(caption, c);
    return c;
}

QLabel *FormBuilder::label(const QString &caption, WatchedText &value, const QString &name, int width)
{
    auto *l = bound_label(value, name, parent_);
    // A minimum, unlike the fixed width of entries and lists, lets a longer text widen the label.
    l->setMinimumWidth(width);
    add(caption, l);
    return l;
}

QWidget *FormBuilder::field(const QString &caption, const regmap::Quantity &quantity, WatchedText &value,
                            const QString &name, int width)
{
    if (quantity.options)
        return choice(caption, value, quantity.options(), name, width);
    return entry(caption, value, name, width);
}

QPushButton *FormBuilder::button(const QString &text, const QString &name, std::function<void()> action)
{
    auto *b = plain_button(text, name, parent_);
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
    // Needs a field added before it: with the default start, one field leaves row_ at 1, so the
    // button lands in row 0, column 2.
    grid_->addWidget(b, row_ - 1, column_ + 2, Qt::AlignLeft);
    return b;
}

QPushButton *FormBuilder::button_row(const QString &text, const QString &name, std::function<void()> action)
{
    auto *b = plain_button(text, name, parent_);
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
    grid_->addWidget(b, row_++, column_, 1, 2, Qt::AlignLeft);
    return b;
}
