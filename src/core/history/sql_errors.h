// The database drivers' messages as an engineer reads them: the cause he can
// act on in Russian, the driver's own (English) text kept for the details.
#pragma once

#include <QString>

class QSqlError;

namespace history {

// One Russian line (the cause when it is known, else `what`), then after a
// line break the driver's own text on one line.
QString sql_error(const QString &what, const QSqlError &e);

}  // namespace history
