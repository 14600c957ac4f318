/*
 * Builds modal message boxes and runs them through one helper, which waits for the answer and
 * keeps the busy cursor off the box meanwhile. The notices discard the result; the question turns
 * it into a bool.
 */
#include "message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace message {

namespace {

int show(QMessageBox &box)
{
    // Override cursors form a stack: the arrow is pushed over the busy cursor and popped after the
    // box, so the caller's busy cursor returns. With no override set, nothing may be popped.
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int r = box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
    return r;
}

void tell(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    show(box);
}

}  // namespace

void error(QWidget *parent, const QString &text)
{
    tell(parent, QMessageBox::Critical, QStringLiteral("Ошибка"), text);
}

void warning(QWidget *parent, const QString &text)
{
    tell(parent, QMessageBox::Warning, QStringLiteral("Предупреждение"), text);
}

void information(QWidget *parent, const QString &text)
{
    tell(parent, QMessageBox::Information, QStringLiteral("Информация"), text);
}

bool ask(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    // Only Yes gives true; closing the box counts as No.
    return show(box) == QMessageBox::Yes;
}

}  // namespace message
