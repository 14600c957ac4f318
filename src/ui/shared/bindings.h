// Ties widgets to the watched values a page owns. A value outlives its widgets:
// a binding ends when its widget is destroyed, and rebuilt widgets show the
// value held.
#pragma once

#include "watched.h"

#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;
class QPushButton;

void set_accessible_name_of(QWidget *widget);

// Sets the object name and carries it as the accessible description, so UI
// automation and screen readers find the widget by the operation or value it
// belongs to.
template <class W> W *named(W *widget, const QString &name)
{
    widget->setObjectName(name);
    set_accessible_name_of(widget);
    return widget;
}

// A caption label whose buddy is the field it names.
QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent = nullptr);

// Entry <-> value, both ways (the engineer's typing writes the value).
void bind_line_edit(QLineEdit *edit, WatchedText &value);
// Choice list <-> value, both ways: a selection (or, when editable, typing)
// writes the value; a written value selects the matching item or, in an
// editable list, shows the text.
void bind_combo(QComboBox *combo, WatchedText &value);
// Label shows the value.
void bind_label(QLabel *label, WatchedText &value);
// Button text shows the value.
void bind_button(QPushButton *button, WatchedText &value);

// A named entry of fixed width bound to the value.
QLineEdit *bound_entry(WatchedText &value, const QString &name, QWidget *parent, int width);
// A named read-only choice list over `options`, bound to the value.
QComboBox *bound_choice(WatchedText &value, const QStringList &options, const QString &name, QWidget *parent,
                        int width);
// A named label showing the value.
QLabel *bound_label(WatchedText &value, const QString &name, QWidget *parent);

// Busy cursor for the lifetime of the object (long sequences on the GUI thread).
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};
