// What the history holds of a meter, from the database alone: per archive
// its first and last record, their count and the intervals with no record
// (Store::coverage), and the newest stored key (Store::last_key) from which
// a collection goes on.
#include "store.h"

#include "sql_errors.h"
#include "store_impl.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>
#include <QVariant>

namespace history {

namespace {

// Seconds of an interval of the hourly (0) and daily (1) archive; the
// monthly archive's (2) intervals are calendar months.
int64_t interval_seconds(int archive)
{
    return archive == 0 ? 3600 : archive == 1 ? 86400 : 0;
}

// Start (seconds since 01/01/70) of the month numbered as the coverage query
// numbers them: twelve per year, the year counted from March.
int64_t month_start(int64_t number)
{
    const int64_t year = number / 12, from_march = number % 12;
    const int month = int(from_march < 10 ? from_march + 3 : from_march - 9);
    return QDateTime(QDate(int(year + (month <= 2 ? 1 : 0)), month, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
}

}  // namespace

std::vector<Coverage> Store::coverage(const MeterKey &meter, QString *error)
{
    std::vector<Coverage> out;
    auto failed = [&](const QSqlQuery &q) {
        if (error)
            *error = sql_error(QStringLiteral("ошибка чтения базы данных"), q.lastError());
        return std::vector<Coverage>{};
    };
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT archive, COUNT(*), MIN(record_key), MAX(record_key) FROM record WHERE meter = ?"
                             " GROUP BY archive ORDER BY archive"));
    q.addBindValue(meter.label);
    if (!q.exec())
        return failed(q);
    while (q.next())
        out.push_back(Coverage{q.value(0).toInt(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                               q.value(3).toLongLong(), false, 0, {}});
    q.finish();
    // The intervals that hold a record, numbered so that consecutive ones
    // differ by one (hours, days, or months through the civil calendar's
    // days-to-date arithmetic in whole numbers, which both databases do
    // alike), and each one compared with the one before it: a step of more
    // than one is a gap.
    QSqlQuery g(d->db());
    g.setForwardOnly(true);
    g.prepare(QStringLiteral(
        "SELECT n, previous FROM ("
        " SELECT n, LAG(n) OVER (ORDER BY n) AS previous FROM ("
        "  SELECT DISTINCT CASE WHEN CAST(? AS BIGINT) > 0 THEN t / CAST(? AS BIGINT)"
        "   ELSE (era * 400 + yoe) * 12 + (5 * (doe - (365 * yoe + yoe / 4 - yoe / 100)) + 2) / 153 END AS n"
        "  FROM (SELECT t, era, doe, (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365 AS yoe"
        "   FROM (SELECT t, z / 146097 AS era, z - z / 146097 * 146097 AS doe"
        "    FROM (SELECT record_time AS t, record_time / 86400 + 719468 AS z FROM record"
        "     WHERE meter = ? AND archive = ?) days) eras) years) numbered) steps"
        " WHERE n - previous > 1 ORDER BY n"));
    for (Coverage &c : out) {
        if (c.archive > 2)
            continue;
        const int64_t seconds = interval_seconds(c.archive);
        g.addBindValue(qint64(seconds));
        g.addBindValue(qint64(seconds));
        g.addBindValue(meter.label);
        g.addBindValue(c.archive);
        if (!g.exec())
            return failed(g);
        auto start = [&](int64_t n) { return seconds > 0 ? n * seconds : month_start(n); };
        while (g.next()) {
            const int64_t n = g.value(0).toLongLong(), previous = g.value(1).toLongLong();
            c.gaps.push_back(Gap{start(previous + 1), start(n - 1), n - previous - 1});
            c.missing += n - previous - 1;
        }
        g.finish();
        c.gaps_known = true;
    }
    return out;
}

std::optional<int64_t> Store::last_key(const QString &label, int archive, QString *error)
{
    QSqlQuery q(d->db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT MAX(record_key) FROM record WHERE meter = ? AND archive = ?"));
    q.addBindValue(label);
    q.addBindValue(archive);
    if (!q.exec()) {
        if (error)
            *error = sql_error(QStringLiteral("ошибка чтения базы данных"), q.lastError());
        return std::nullopt;
    }
    if (q.next() && !q.value(0).isNull())
        return q.value(0).toLongLong();
    return std::nullopt;
}

}  // namespace history
