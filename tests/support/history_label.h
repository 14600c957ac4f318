// Answers the archives page's question for the label of a meter stored in the
// history for the first time ("history_label_dialog"): with `label`, or with
// the label it offers when `label` is empty. False when no question came.
#pragma once

#include "ui_helpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

inline QDialog *history_label_dialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = w->findChild<QDialog *>(QStringLiteral("history_label_dialog")); d && d->isVisible())
            return d;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("history_label_dialog") && w->isVisible())
            return qobject_cast<QDialog *>(w);
    return nullptr;
}

inline bool answer_history_label(const QString &label = QString(), QString *offered = nullptr, int wait_ms = 15000)
{
    if (!wait_until([] { return history_label_dialog() != nullptr; }, wait_ms))
        return false;
    QDialog *dialog = history_label_dialog();
    auto *choice = dialog->findChild<QComboBox *>(QStringLiteral("history_label"));
    if (!choice)
        return false;
    if (offered)
        *offered = choice->currentText();
    save_screenshot(dialog, QStringLiteral("history-label-dialog"));
    if (!label.isEmpty())
        choice->setCurrentText(label);
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    buttons->button(QDialogButtonBox::Ok)->click();
    return true;
}
