// The program's message boxes, with their fixed titles. A box opened inside
// a busy sequence shows the normal cursor while the engineer answers it.
#pragma once

#include <QString>

class QWidget;

namespace message {

void error(QWidget *parent, const QString &text);        // "Ошибка"
void warning(QWidget *parent, const QString &text);      // "Предупреждение"
void information(QWidget *parent, const QString &text);  // "Информация"
// A yes/no question under `title` ("Подтверждение", "Предупреждение",
// "Инициализация"); No is the default. True for Yes.
bool ask(QWidget *parent, const QString &title, const QString &text);

}  // namespace message
