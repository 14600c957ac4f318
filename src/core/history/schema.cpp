#include "schema.h"

#include "sql_errors.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

namespace history {

namespace {

// The schema's versions, oldest first: each entry takes the store from the
// version before it to its own. Statements common to SQLite and PostgreSQL:
// BIGINT and DOUBLE PRECISION mean 64-bit integers and doubles in both.
const std::vector<std::vector<const char *>> migrations{
    {
        "CREATE TABLE record ("
        " meter_name TEXT NOT NULL,"
        " meter_address INTEGER NOT NULL,"
        " archive INTEGER NOT NULL,"
        " record_key BIGINT NOT NULL,"
        " record_time BIGINT NOT NULL,"
        " cells TEXT NOT NULL,"
        " v_plus_1 DOUBLE PRECISION, v_minus_1 DOUBLE PRECISION,"
        " v_plus_2 DOUBLE PRECISION, v_minus_2 DOUBLE PRECISION,"
        " v_plus_3 DOUBLE PRECISION, v_minus_3 DOUBLE PRECISION,"
        " v_plus_4 DOUBLE PRECISION, v_minus_4 DOUBLE PRECISION,"
        " read_at BIGINT NOT NULL,"
        " PRIMARY KEY (meter_name, meter_address, archive, record_key))",
        "CREATE INDEX record_by_time ON record (meter_name, meter_address, archive, record_time)",
        "CREATE TABLE conflict ("
        " meter_name TEXT NOT NULL,"
        " meter_address INTEGER NOT NULL,"
        " archive INTEGER NOT NULL,"
        " record_key BIGINT NOT NULL,"
        " cells TEXT NOT NULL,"
        " found_at BIGINT NOT NULL,"
        " PRIMARY KEY (meter_name, meter_address, archive, record_key, cells))",
    },
    {
        // Records keyed by the meter's label; a meter stored before labels
        // existed becomes "name @ address", its port unknown until it is read again.
        "CREATE TABLE meter ("
        " label TEXT NOT NULL PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " address INTEGER NOT NULL,"
        " port TEXT NOT NULL,"
        " used_at BIGINT NOT NULL)",
        "INSERT INTO meter (label, name, address, port, used_at)"
        " SELECT label, MIN(meter_name), MIN(meter_address), '', 0 FROM"
        " (SELECT meter_name || ' @ ' || CAST(meter_address AS TEXT) AS label, meter_name, meter_address"
        " FROM record) old GROUP BY label",
        "CREATE TABLE record_by_label ("
        " meter TEXT NOT NULL,"
        " archive INTEGER NOT NULL,"
        " record_key BIGINT NOT NULL,"
        " record_time BIGINT NOT NULL,"
        " cells TEXT NOT NULL,"
        " v_plus_1 DOUBLE PRECISION, v_minus_1 DOUBLE PRECISION,"
        " v_plus_2 DOUBLE PRECISION, v_minus_2 DOUBLE PRECISION,"
        " v_plus_3 DOUBLE PRECISION, v_minus_3 DOUBLE PRECISION,"
        " v_plus_4 DOUBLE PRECISION, v_minus_4 DOUBLE PRECISION,"
        " read_at BIGINT NOT NULL,"
        " PRIMARY KEY (meter, archive, record_key))",
        "INSERT INTO record_by_label SELECT meter_name || ' @ ' || CAST(meter_address AS TEXT), archive, record_key,"
        " record_time, cells, v_plus_1, v_minus_1, v_plus_2, v_minus_2, v_plus_3, v_minus_3, v_plus_4, v_minus_4,"
        " read_at FROM record",
        "DROP TABLE record",
        "ALTER TABLE record_by_label RENAME TO record",
        "CREATE INDEX record_by_time ON record (meter, archive, record_time)",
        "CREATE TABLE conflict_by_label ("
        " meter TEXT NOT NULL,"
        " archive INTEGER NOT NULL,"
        " record_key BIGINT NOT NULL,"
        " cells TEXT NOT NULL,"
        " found_at BIGINT NOT NULL,"
        " PRIMARY KEY (meter, archive, record_key, cells))",
        "INSERT INTO conflict_by_label SELECT meter_name || ' @ ' || CAST(meter_address AS TEXT), archive, record_key,"
        " cells, found_at FROM conflict",
        "DROP TABLE conflict",
        "ALTER TABLE conflict_by_label RENAME TO conflict",
    },
};

// Programs creating or migrating one database at the same time take turns:
// SQLite through a transaction that takes the write lock at its start (a
// lock held by another is waited for), PostgreSQL through this transaction
// lock of the history's own.
constexpr qint64 schema_lock_key = 0x6b657472616e0001;

bool is_sqlite(const QSqlDatabase &db)
{
    return db.driverName() == QStringLiteral("QSQLITE");
}

// Begins a transaction that holds the schema's lock.
bool begin_locked(QSqlDatabase &db, QSqlQuery &q)
{
    if (is_sqlite(db))
        return q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!db.transaction())
        return false;
    q.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
    q.addBindValue(schema_lock_key);
    return q.exec();
}

}  // namespace

int latest_schema_version()
{
    return static_cast<int>(migrations.size());
}

// Runs the migrations from `version` to the latest, each in its own transaction.
bool migrate(QSqlDatabase &db, int version, QString *error)
{
    const int latest = latest_schema_version();
    for (int v = version; v < latest; ++v) {
        QSqlQuery m(db);
        if (!begin_locked(db, m)) {
            *error = sql_error(QStringLiteral("ошибка базы данных"),
                               m.lastError().isValid() ? m.lastError() : db.lastError());
            db.rollback();
            return false;
        }
        // Another program may have taken the store to this version meanwhile.
        bool ok = m.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"));
        if (ok && m.next() && !m.value(0).isNull() && m.value(0).toInt() > v) {
            m.finish();
            if (db.commit())
                continue;
            ok = false;
        }
        m.finish();
        for (const char *statement : ok ? migrations[v] : std::vector<const char *>{}) {
            if (!m.exec(QString::fromLatin1(statement))) {
                ok = false;
                break;
            }
        }
        if (ok) {
            m.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
            m.addBindValue(v + 1);
            ok = m.exec();
        }
        if (!ok || !db.commit()) {
            *error = sql_error(QStringLiteral("ошибка перевода базы данных в новый формат"),
                               m.lastError().isValid() ? m.lastError() : db.lastError());
            m.finish();
            db.rollback();
            return false;
        }
    }
    return true;
}

// The schema's version; nothing (with `error` set) on a failure; -1 for a
// database without the history's tables when they are not to be created.
std::optional<int> schema_version(QSqlDatabase &db, bool create, QString *error)
{
    QSqlQuery q(db);
    if (create) {
        // Under the schema's lock: two servers' sessions creating the table
        // at once would otherwise collide on the type's name.
        const bool created = begin_locked(db, q) &&
                             q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) &&
                             db.commit();
        if (!created) {
            *error = sql_error(QStringLiteral("ошибка базы данных"), q.lastError().isValid() ? q.lastError() : db.lastError());
            db.rollback();
            return std::nullopt;
        }
    }
    if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))) {
        // A database without the history's tables holds no history.
        const QString text = q.lastError().text().toLower();
        if (!create && (text.contains(QStringLiteral("no such table")) ||
                        text.contains(QStringLiteral("\"schema_version\" does not exist"))))
            return -1;
        *error = sql_error(QStringLiteral("ошибка базы данных"), q.lastError());
        return std::nullopt;
    }
    int version = 0;
    if (q.next() && !q.value(0).isNull())
        version = q.value(0).toInt();
    return version;
}

}  // namespace history
