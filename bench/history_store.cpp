// A year of the simulator's hourly records stored in the archive history:
// the records are the simulated meter's own (its archive generator, without
// the serial line), decoded as the window decodes them.
//
//   bench_history_store [records]        (default 8760, a year of hours)
//
// Figures printed, for SQLite and (when the server binaries are there) for a
// throwaway PostgreSQL server:
//   day_us       store time per record, one transaction per day of 24 records
//                (what the nightly download does)
//   again_us     per record, the same days stored again (every record already there)
//   year_us      per record, the whole year in one transaction (a fresh store)
//   size_kB      the store's size after the year (SQLite: the file and its WAL;
//                PostgreSQL: pg_database_size), and bytes per record
#include "archive_records.h"
#include "archive_store.h"
#include "history/store.h"
#include "pg_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

std::vector<history::Record> year_records(long count, int64_t first)
{
    ksim::ArchiveStore sim(1, 4);
    const int64_t now = first + count * 3600;
    std::vector<history::Record> out;
    for (long k = 0; k < count; ++k) {
        const int64_t t = first + k * 3600;
        const auto key = archive::date_key(t);
        uint8_t code = 0;
        std::vector<uint8_t> response{1, 65};
        const auto record = sim.record(0, key, now, 0, code);
        response.insert(response.end(), record.begin(), record.end());
        const archive::Line line = archive::decode_line(0, response, int(k + 1));
        if (auto r = history::record_of(0, response, 0, line))
            out.push_back(*r);
    }
    return out;
}

void run(const char *name, const QString &a, const QString &b, const std::vector<history::Record> &records,
         const std::function<double(const QString &)> &size_of)
{
    const history::MeterKey meter{QStringLiteral("КЕТРАН ОЛМИ-7 @ 1"), QStringLiteral("КЕТРАН ОЛМИ-7"), 1,
                                  QStringLiteral("/dev/ttyUSB0")};
    QString error;
    double day_us = 0, again_us = 0, year_us = 0;
    {
        auto store = history::Store::open(a, &error);
        if (!store) {
            std::printf("%s: %s\n", name, qPrintable(error));
            return;
        }
        for (int pass = 0; pass < 2; ++pass) {
            QElapsedTimer timer;
            timer.start();
            for (std::size_t i = 0; i < records.size(); i += 24) {
                const std::vector<history::Record> day(records.begin() + i,
                                                       records.begin() + std::min(records.size(), i + 24));
                store->add(meter, day, &error);
            }
            (pass == 0 ? day_us : again_us) = timer.nsecsElapsed() / 1000.0 / records.size();
        }
    }
    {
        auto store = history::Store::open(b, &error);
        QElapsedTimer timer;
        timer.start();
        const auto added = store->add(meter, records, &error);
        year_us = timer.nsecsElapsed() / 1000.0 / records.size();
        if (added.added != int(records.size()))
            std::printf("%s: only %d of %zu stored: %s\n", name, added.added, records.size(), qPrintable(error));
    }
    const double bytes = size_of(a);
    std::printf("%-10s records %zu  day_us %.1f  again_us %.1f  year_us %.1f  size_kB %.0f  (%.0f B/record)\n", name,
                records.size(), day_us, again_us, year_us, bytes / 1024, bytes / records.size());
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 8760;
    const auto records = year_records(count, 1735689600);  // from 01/01/25 00:00:00
    QTemporaryDir dir;
    run("SQLite", dir.filePath(QStringLiteral("a.sqlite")), dir.filePath(QStringLiteral("b.sqlite")), records,
        [](const QString &file) {
            return double(QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size());
        });
    PgServer &pg = PgServer::shared();
    if (!pg.skip_reason().isEmpty() || !pg.failure().isEmpty()) {
        std::printf("PostgreSQL: not measured: %s\n", qPrintable(pg.skip_reason() + pg.failure()));
        return 0;
    }
    qputenv("PGPASSWORD", PgServer::password.toUtf8());
    const QString a = pg.new_database(), b = pg.new_database();
    run("PostgreSQL", a, b, records, [&](const QString &url) {
        QString error;
        auto store = history::Store::open(url, &error);  // leaves the schema in place; size through SQL
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-size"));
        const QString name = url.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
        db.setHostName(url.section(QStringLiteral("host="), 1));
        db.setPort(url.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toInt());
        db.setUserName(QStringLiteral("ketran"));
        db.setDatabaseName(name);
        double size = 0;
        if (db.open()) {
            QSqlQuery q(db);
            // Tables and indexes of the history only (an empty database has a few MB of catalogue).
            if (q.exec(QStringLiteral("SELECT pg_total_relation_size('record') + pg_total_relation_size('conflict')"
                                      " + pg_total_relation_size('schema_version')")) &&
                q.next())
                size = q.value(0).toDouble();
            q.finish();
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-size"));
        return size;
    });
    return 0;
}
