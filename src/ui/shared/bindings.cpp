/*
 * Keeps widgets and watched values in step. Each bind function hands a widget-specific update to
 * follow, which subscribes it, shows the current value at once and unsubscribes when the widget is
 * destroyed; the two-way bindings add a signal handler that writes the user's input back. Such a
 * write notifies the same widget again, so the updates compare before they set.
 */
#include "bindings.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

// Subscribes `apply` to the value and ends the subscription with the widget.
template <class W, class Apply> void follow(W *widget, WatchedText &value, Apply apply)
{
    QPointer<W> guard(widget);
    const int id = value.subscribe([guard, apply](const QString &text) {
        if (guard)
            apply(guard.data(), text);
    });
    // The value may go first: its expired lifetime then tells the destroyed handler not to touch
    // the raw pointer.
    std::weak_ptr<void> life = value.lifetime();
    WatchedText *v = &value;
    QObject::connect(widget, &QObject::destroyed, [life, v, id] {
        if (life.lock())
            v->unsubscribe(id);
    });
    apply(widget, value.get());
}

}  // namespace

void set_accessible_name_of(QWidget *widget)
{
    // Copies the name as it stands now, so the object name must be set before this call.
    widget->setAccessibleDescription(widget->objectName());
}

QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

void bind_line_edit(QLineEdit *edit, WatchedText &value)
{
    follow(edit, value, [](QLineEdit *e, const QString &text) {
        // Setting an equal text would still move the cursor to the end, disturbing typing in the
        // middle.
        if (e->text() != text)
            e->setText(text);
    });
    // textEdited fires for typing but not for setText, so an update from the value is not written
    // back.
    QObject::connect(edit, &QLineEdit::textEdited, [&value](const QString &text) { value.set(text); });
}

void bind_combo(QComboBox *combo, WatchedText &value)
{
    follow(combo, value, [](QComboBox *c, const QString &text) {
        if (c->isEditable()) {
            if (c->currentText() != text)
                c->setEditText(text);
            return;
        }
        // A text missing from the list gives -1 and leaves the selection as it was.
        const int i = c->findText(text);
        if (i >= 0 && i != c->currentIndex())
            c->setCurrentIndex(i);
    });
    if (combo->isEditable())
        QObject::connect(combo, &QComboBox::editTextChanged, [&value](const QString &text) {
            // editTextChanged also fires when code sets the text; the comparison stops that echo.
            if (value.get() != text)
                value.set(text);
        });
    else
        QObject::connect(combo, &QComboBox::textActivated, [&value](const QString &text) { value.set(text); });
}

void bind_label(QLabel *label, WatchedText &value)
{
    // Values notify on every write, also unchanged ones: only a new text is set.
    follow(label, value, [](QLabel *l, const QString &text) {
        if (l->text() != text)
            l->setText(text);
    });
}

void bind_button(QPushButton *button, WatchedText &value)
{
    follow(button, value, [](QPushButton *b, const QString &text) {
        if (b->text() != text)
            b->setText(text);
    });
}

QLineEdit *bound_entry(WatchedText &value, const QString &name, QWidget *parent, int width)
{
    auto *e = named(new QLineEdit(parent), name);
    e->setFixedWidth(width);
    bind_line_edit(e, value);
    return e;
}

QComboBox *bound_choice(WatchedText &value, const QStringList &options, const QString &name, QWidget *parent, int width)
{
    auto *c = named(new QComboBox(parent), name);
    // Filled before binding, because the first update looks the value up among the items.
    c->addItems(options);
    c->setEditable(false);
    c->setFixedWidth(width);
    bind_combo(c, value);
    return c;
}

QLabel *bound_label(WatchedText &value, const QString &name, QWidget *parent)
{
    auto *l = named(new QLabel(parent), name);
    bind_label(l, value);
    return l;
}

BusyCursor::BusyCursor()
{
    // Qt stacks override cursors, so nested objects work as long as each set has its restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}
