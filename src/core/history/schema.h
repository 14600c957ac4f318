// The history database's tables: their versions and the migrations that
// take a store from one version to the next, on SQLite and PostgreSQL alike.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace history {

// The version the store's tables have once every migration ran.
int latest_schema_version();
// Runs the migrations from `version` to the latest, each in its own
// transaction; false with `error` set when one fails (it is rolled back).
bool migrate(QSqlDatabase &db, int version, QString *error);
// The schema's version; nothing (with `error` set) on a failure; -1 for a
// database without the history's tables when they are not to be created.
std::optional<int> schema_version(QSqlDatabase &db, bool create, QString *error);

}  // namespace history
