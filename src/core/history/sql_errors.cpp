/*
 * Puts a readable Russian cause in front of a database driver's message. The message is flattened
 * to one line, and a lower-case copy is searched for the marks of each known cause in table order.
 * The result has the summary before its only line break and the driver's text after it, so callers
 * can split it there.
 */
#include "sql_errors.h"

#include <QSqlError>

#include <algorithm>
#include <vector>

namespace history {

namespace {

// The causes an engineer can act on, found in the driver's text (libpq's and
// SQLite's messages are in English whatever the locale), first match wins.
struct Cause {
    // The search is case-sensitive and lowers only the message, so a mark with a capital letter
    // would not match.
    std::vector<const char *> marks;  // lower case
    const char *text;
};
// Order matters: "password authentication failed" also contains "authentication failed", and a
// libpq message about a missing database can begin with "connection to server", so the narrower
// causes stand first.
const std::vector<Cause> causes{
    {{"password authentication failed"}, "неверный пароль базы данных"},
    {{"no password supplied", "fe_sendauth"}, "не задан пароль базы данных (PGPASSWORD или ~/.pgpass)"},
    {{"role \"", "authentication failed"}, "сервер базы данных не принял пользователя"},
    {{"database \""}, "на сервере нет такой базы данных"},
    {{"could not connect", "connection refused", "could not translate host name", "timeout expired",
      "server closed the connection", "is the server running", "no route to host", "network is unreachable",
      "unable to connect", "connection to server"},
     "сервер базы данных недоступен"},
    {{"database is locked", "database table is locked", "database schema is locked"},
     "файл истории занят другой программой"},
    {{"file is not a database", "file is encrypted"}, "файл не является файлом истории (это не база данных SQLite)"},
    {{"readonly database"}, "файл истории открыт только для чтения (нет права записи)"},
    {{"unable to open database file"}, "файл истории не открывается (нет файла, папки или прав доступа)"},
    {{"database or disk is full"}, "нет места на диске для истории"},
    {{"disk i/o error"}, "ошибка диска при работе с историей"},
};

}  // namespace

QString sql_error(const QString &what, const QSqlError &e)
{
    const QString text = e.text().simplified();  // one line: libpq's messages span several
    // Without driver text the result has no line break and no details.
    if (text.isEmpty())
        return what;
    const QString lower = text.toLower();
    QString summary = what;
    for (const Cause &cause : causes) {
        if (std::any_of(cause.marks.begin(), cause.marks.end(),
                        [&](const char *mark) { return lower.contains(QLatin1String(mark)); })) {
            // The cause replaces the caller's `what`, which remains only when nothing matches.
            summary = QString::fromUtf8(cause.text);
            break;
        }
    }
    // Appends the message in its original case, not the lowered copy.
    return summary + QLatin1Char('\n') + text;
}

}  // namespace history
