// What the archive history holds, as ketran-cli's "history status" and the
// archives page's "История" show it, on SQLite and on a throwaway PostgreSQL
// server; and two ketran-cli processes storing the same meter into one
// PostgreSQL database at once. The records are read from ketran-sim by
// ketran-cli; what the history must hold is taken from the CSV files of those
// reads (the simulator's answers).
#include "history/store.h"
#include "pages/archives/archives.h"
#include "cli_run.h"
#include "history_backend.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace history_status_test {

const QString pump = QStringLiteral("Насосная 1");
const QString boiler = QStringLiteral("Котельная");

// A day whose hourly records the simulator has: three days before today.
int64_t past_day()
{
    return (QDateTime::currentSecsSinceEpoch() / 86400 - 3) * 86400;
}

QString time_text(int64_t t)
{
    return unix_to_datetime_text(t);
}

// The record lines of a CSV file ketran-cli wrote, split into cells.
std::vector<QStringList> csv_records(const QString &path)
{
    std::vector<QStringList> lines;
    const QStringList all = file_text(path).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < all.size(); ++i)
        lines.push_back(all[i].split(QLatin1Char(';')));
    return lines;
}

// What the history must show of one archive of a meter.
struct Expected {
    int64_t records = 0;
    QString first, last;
    bool gaps_known = false;
    int64_t missing = 0;
    QStringList gaps;  // "first" or "first - last" of each run of missing intervals
};

// An interval archive holding records at `times` (0 hourly, 1 daily, 2 monthly).
Expected interval_expected(int archive, const std::set<int64_t> &times)
{
    Expected e;
    e.records = int64_t(times.size());
    e.first = time_text(*times.begin());
    e.last = time_text(*times.rbegin());
    e.gaps_known = true;
    auto next = [archive](int64_t t) {
        const QDateTime d = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
        return (archive == 0 ? d.addSecs(3600) : archive == 1 ? d.addDays(1) : d.addMonths(1)).toSecsSinceEpoch();
    };
    int64_t run_first = 0, run_last = 0, run = 0;
    auto end_run = [&] {
        if (run > 0)
            e.gaps << (run > 1 ? time_text(run_first) + QStringLiteral(" - ") + time_text(run_last)
                               : time_text(run_first));
        run = 0;
    };
    for (int64_t t = *times.begin(); t <= *times.rbegin(); t = next(t)) {
        if (times.count(t)) {
            end_run();
            continue;
        }
        if (run++ == 0)
            run_first = t;
        run_last = t;
        ++e.missing;
    }
    end_run();
    return e;
}

// A log read from entry `first_entry` on: its lines are numbered from 1.
Expected log_expected(const std::vector<QStringList> &lines, int first_entry)
{
    Expected e;
    e.records = int64_t(lines.size());
    e.first = QString::number(lines.front().value(0).toInt() - 1 + first_entry);
    e.last = QString::number(lines.back().value(0).toInt() - 1 + first_entry);
    return e;
}

// What each archive of each meter must show, by label and archive number.
struct Stored {
    std::map<std::pair<QString, int>, Expected> expected;
};

CliRun cli_archive(const SimProcess &sim, const QString &location, const QStringList &read, const QString &out,
                   const QString &label)
{
    return run_cli(QStringList{QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--history"),
                               location, QStringLiteral("archive")} +
                   read + QStringList{QStringLiteral("--out"), out, QStringLiteral("--meter"), label});
}

QStringList date_range(const QString &kind, int64_t from, int64_t to)
{
    return {kind, QStringLiteral("--from"), time_text(from), QStringLiteral("--to"), time_text(to)};
}

class HistoryStatus : public HistoryBackendTest {
protected:
    QString out(const QString &name) const { return dir_.filePath(name); }

    // Stores into the history through ketran-cli: from `pump_sim` under
    // "Насосная 1" two hourly ranges with three hours between them, some
    // months of daily records and some years of monthly ones; from
    // `boiler_sim`, when given, its failure log under "Котельная".
    Stored store_reads(const SimProcess &pump_sim, const SimProcess *boiler_sim)
    {
        Stored s;
        const int64_t day = past_day();
        struct Read {
            int archive;
            QStringList what;
        };
        const QDate month = QDateTime::fromSecsSinceEpoch(day, Qt::UTC).date();
        const int64_t years_ago =
            QDateTime(QDate(month.year() - 5, month.month(), 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
        const std::vector<Read> reads{
            {0, date_range(QStringLiteral("hourly"), day, day + 10 * 3600)},
            {0, date_range(QStringLiteral("hourly"), day + 14 * 3600, day + 47 * 3600)},
            {1, date_range(QStringLiteral("daily"), day - 150 * 86400, day)},
            {2, date_range(QStringLiteral("monthly"), years_ago, day)},
        };
        std::map<int, std::set<int64_t>> times;
        int n = 0;
        for (const Read &r : reads) {
            const QString file = out(QStringLiteral("read-%1.csv").arg(n++));
            const CliRun run = cli_archive(pump_sim, location_, r.what, file, pump);
            EXPECT_EQ(run.code, 0) << run.err.toStdString();
            for (const QStringList &line : csv_records(file))
                times[r.archive].insert(datetime_text_to_unix(line.value(1)).value_or(0));
        }
        for (const auto &[archive, t] : times)
            s.expected[{pump, archive}] = interval_expected(archive, t);
        if (boiler_sim) {
            const QString file = out(QStringLiteral("failures.csv"));
            const CliRun run =
                cli_archive(*boiler_sim, location_,
                            {QStringLiteral("failures"), QStringLiteral("--first"), QStringLiteral("0"),
                             QStringLiteral("--count"), QStringLiteral("60")},
                            file, boiler);
            EXPECT_EQ(run.code, 0) << run.err.toStdString();
            s.expected[{boiler, 13}] = log_expected(csv_records(file), 0);
        }
        return s;
    }

    CliRun status(const QStringList &more = {}) const
    {
        return run_cli(QStringList{QStringLiteral("history"), QStringLiteral("status"), QStringLiteral("--history"),
                                   location_} +
                       more);
    }
};

QString json_key(const QJsonValue &v)
{
    return v.isString() ? v.toString() : QString::number(v.toInteger());
}

// ketran-cli history status: before anything is stored the history is not
// there (exit 5); then one line per meter and archive with the first and last
// record, the count and the gaps the reads left, in each output form.
TEST_P(HistoryStatus, CliShowsEachMetersArchivesWithTheirGaps)
{
    const CliRun none = status();
    EXPECT_EQ(none.code, 5);
    EXPECT_EQ(none.err, QStringLiteral("История не найдена: %1\n").arg(location_));
    EXPECT_TRUE(none.out.isEmpty());

    SimProcess pump_sim({"--freeze"});
    SimProcess boiler_sim({"--freeze"});
    const Stored s = store_reads(pump_sim, &boiler_sim);
    ASSERT_EQ(s.expected.size(), 4u);
    const Expected &hourly = s.expected.at({pump, 0});
    ASSERT_GE(hourly.missing, 3);  // the three hours between the two reads, and the meter's own gaps
    EXPECT_TRUE(std::any_of(hourly.gaps.begin(), hourly.gaps.end(), [](const QString &gap) {
        return gap.endsWith(QStringLiteral(" - ") + time_text(past_day() + 13 * 3600));
    })) << hourly.gaps.join(QStringLiteral(", ")).toStdString();

    const CliRun json = status({QStringLiteral("--format"), QStringLiteral("json")});
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    EXPECT_TRUE(json.err.isEmpty()) << json.err.toStdString();
    const QStringList lines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << json.out.toStdString();
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        const auto it = s.expected.find({o.value(QStringLiteral("meter")).toString(),
                                         o.value(QStringLiteral("archive")).toInt(-1)});
        ASSERT_NE(it, s.expected.end());
        const Expected &e = it->second;
        EXPECT_EQ(o.value(QStringLiteral("records")).toInteger(), e.records);
        EXPECT_EQ(json_key(o.value(QStringLiteral("first"))), e.first);
        EXPECT_EQ(json_key(o.value(QStringLiteral("last"))), e.last);
        if (!e.gaps_known) {
            EXPECT_TRUE(o.value(QStringLiteral("missing")).isNull());
            EXPECT_FALSE(o.contains(QStringLiteral("gaps")));
            continue;
        }
        EXPECT_EQ(o.value(QStringLiteral("missing")).toInteger(), e.missing);
        QStringList gaps;
        int64_t missing = 0;
        for (const QJsonValue &g : o.value(QStringLiteral("gaps")).toArray()) {
            const QString first = g[QStringLiteral("first")].toString(), last = g[QStringLiteral("last")].toString();
            gaps << (first == last ? first : first + QStringLiteral(" - ") + last);
            missing += g[QStringLiteral("missing")].toInteger();
        }
        EXPECT_EQ(gaps, e.gaps);
        EXPECT_EQ(missing, e.missing);
    }

    // Text: a line per meter and archive; --meter picks one meter.
    const CliRun text = status();
    ASSERT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("%1: Часовой %2 - %3, записей %4, пропущено %5 ч: %6\n")
                                      .arg(pump, hourly.first, hourly.last)
                                      .arg(hourly.records)
                                      .arg(hourly.missing)
                                      .arg(hourly.gaps.join(QStringLiteral(", ")))))
        << text.out.toStdString();
    EXPECT_EQ(text.out.count(QLatin1Char('\n')), 4) << text.out.toStdString();
    const Expected &failures = s.expected.at({boiler, 13});
    const CliRun one = status({QStringLiteral("--meter"), boiler});
    ASSERT_EQ(one.code, 0) << one.err.toStdString();
    EXPECT_EQ(one.out, QStringLiteral("%1: Отказов № %2 - %3, записей %4\n")
                           .arg(boiler, failures.first, failures.last)
                           .arg(failures.records));

    const CliRun csv = status({QStringLiteral("--format"), QStringLiteral("csv")});
    ASSERT_EQ(csv.code, 0) << csv.err.toStdString();
    const QStringList rows = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 5) << csv.out.toStdString();
    EXPECT_EQ(rows[0], QStringLiteral("meter;archive;title;kind;channel;first;last;records;missing;unit;gaps"));

    const CliRun unknown = status({QStringLiteral("--meter"), QStringLiteral("Водозабор")});
    EXPECT_EQ(unknown.code, 1);
    EXPECT_TRUE(unknown.err.contains(pump) && unknown.err.contains(boiler)) << unknown.err.toStdString();
}

Tab4 *archives_page(StartedProgram &program)
{
    program.window().notebook->setCurrentIndex(Tab4::page_index);
    return program.window().archives_tab;
}

QStringList row_texts(QTableWidget *table, int row)
{
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return cells;
}

// The database connection of the test itself, beside the programs'.
QSqlDatabase test_connection(const QString &url, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(url.section(QStringLiteral("host="), 1));
    db.setPort(url.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toInt());
    db.setUserName(QStringLiteral("ketran"));
    db.setPassword(PgServer::password);
    db.setDatabaseName(url.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0));
    return db;
}

// Statements of the server that wait for a lock.
int waiting_for_locks(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE NOT granted")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// "Архивы" → "История" for the meter the window is connected to: its label,
// each archive's coverage and the gaps, as the reads left them. On PostgreSQL
// the records are locked by another session while the view reads them: the
// window goes on (the read is on a worker) and fills the view once the lock
// is released.
TEST_P(HistoryStatus, WindowShowsTheConnectedMetersHistory)
{
    SimProcess sim({"--freeze"});
    const Stored s = store_reads(sim, nullptr);
    ASSERT_EQ(s.expected.size(), 3u);
    StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
    ASSERT_TRUE(program.wait_connected());
    Tab4 *page = archives_page(program);
    auto *notebook = find_named<QTabWidget>(page, QStringLiteral("notebook_archive"));
    ASSERT_EQ(notebook->tabText(archives::history_view), QStringLiteral("История"));

    const QString titled = QStringLiteral("История «%1»").arg(pump);
    QSqlDatabase holder;
    if (GetParam() == Backend::postgresql) {
        holder = test_connection(location_, QStringLiteral("status-lock"));
        ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
        ASSERT_TRUE(holder.transaction());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("LOCK TABLE record IN ACCESS EXCLUSIVE MODE")))
            << lock.lastError().text().toStdString();
    }
    notebook->setCurrentIndex(archives::history_view);
    auto *title = find_named<QLabel>(page, QStringLiteral("history_status_title"));
    if (holder.isOpen()) {
        // The view's read waits for the lock while the window answers.
        EXPECT_TRUE(wait_until([&] { return waiting_for_locks(holder) == 1; }, 20000));
        EXPECT_EQ(title->text(), QStringLiteral("Чтение истории…"));
        EXPECT_FALSE(find_named<QPushButton>(page, QStringLiteral("history_status_refresh"))->isEnabled());
        ASSERT_TRUE(holder.commit());
    }
    ASSERT_TRUE(wait_until([&] { return title->text() == titled; }, 20000)) << title->text().toStdString();
    EXPECT_TRUE(find_named<QPushButton>(page, QStringLiteral("history_status_refresh"))->isEnabled());
    save_screenshot(&program.window(), QStringLiteral("history-status"));

    auto *archives_table = find_named<QTableWidget>(page, QStringLiteral("history_status_table"));
    ASSERT_EQ(archives_table->rowCount(), 3);
    const QStringList titles{QStringLiteral("Часовой"), QStringLiteral("Суточный"), QStringLiteral("Месячный")};
    const QStringList units{QStringLiteral("ч"), QStringLiteral("сут"), QStringLiteral("мес")};
    QStringList expected_gaps, shown_gaps;
    for (int a = 0; a < 3; ++a) {
        const Expected &e = s.expected.at({pump, a});
        EXPECT_EQ(row_texts(archives_table, a), (QStringList{titles[a], e.first, e.last, QString::number(e.records),
                                                             QStringLiteral("%1 %2").arg(e.missing).arg(units[a])}));
        for (const QString &gap : e.gaps)
            expected_gaps << titles[a] + QStringLiteral(": ") + gap;
    }
    auto *gaps_table = find_named<QTableWidget>(page, QStringLiteral("history_gaps_table"));
    for (int r = 0; r < gaps_table->rowCount(); ++r) {
        const QStringList cells = row_texts(gaps_table, r);
        shown_gaps << cells[0] + QStringLiteral(": ") +
                          (cells[1] == cells[2] ? cells[1] : cells[1] + QStringLiteral(" - ") + cells[2]);
    }
    EXPECT_EQ(shown_gaps, expected_gaps);
    if (holder.isValid()) {
        holder.close();
        holder = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("status-lock"));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryStatus, ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

// Two ketran-cli processes store overlapping hours of one meter (read from two
// simulators of it) into one PostgreSQL database at the same moment: the
// database holds the union of what they read, each record once, and nothing
// as a conflict. The test holds the record table locked until both are in
// their store, so the two transactions overlap every time; also on a
// database whose transactions default to serializable, as some sites set it.
class SharedPostgres : public ::testing::TestWithParam<const char *> {};

TEST_P(SharedPostgres, TwoProcessesAtOnceStoreEachRecordOnce)
{
    PgServer &pg = PgServer::shared();
    if (!pg.skip_reason().isEmpty())
        GTEST_SKIP() << pg.skip_reason().toStdString();
    qputenv("PGPASSWORD", PgServer::password.toUtf8());
    const QString location = pg.new_database();
    ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
    QTemporaryDir dir;
    {
        QSqlDatabase admin = test_connection(location, QStringLiteral("shared-admin"));
        ASSERT_TRUE(admin.open()) << admin.lastError().text().toStdString();
        QSqlQuery q(admin);
        const QString isolation = QString::fromLatin1(GetParam());
        if (isolation != QStringLiteral("default")) {
            ASSERT_TRUE(q.exec(QStringLiteral("ALTER DATABASE %1 SET default_transaction_isolation TO '%2'")
                                   .arg(admin.databaseName(), isolation)))
                << q.lastError().text().toStdString();
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shared-admin"));
    {
        QString error;
        ASSERT_TRUE(history::Store::open(location, &error)) << error.toStdString();  // the tables
    }
    SimProcess a({"--freeze"});
    SimProcess b({"--freeze"});
    const int64_t day = past_day();
    const QString file_a = dir.filePath(QStringLiteral("a.csv")), file_b = dir.filePath(QStringLiteral("b.csv"));
    auto args = [&](const SimProcess &sim, int64_t from, int64_t to, const QString &file) {
        return QStringList{QString::fromStdString(build_program("ketran-cli")),
                           QStringLiteral("--port"),
                           QString::fromStdString(sim.link()),
                           QStringLiteral("--history"),
                           location,
                           QStringLiteral("archive"),
                           QStringLiteral("hourly"),
                           QStringLiteral("--from"),
                           time_text(from),
                           QStringLiteral("--to"),
                           time_text(to),
                           QStringLiteral("--out"),
                           file,
                           QStringLiteral("--meter"),
                           pump};
    };
    {
        QSqlDatabase holder = test_connection(location, QStringLiteral("shared-lock"));
        ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
        ASSERT_TRUE(holder.transaction());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("LOCK TABLE record IN EXCLUSIVE MODE")))
            << lock.lastError().text().toStdString();
        BackgroundProgram first(args(a, day, day + 20 * 3600, file_a));
        BackgroundProgram second(args(b, day + 8 * 3600, day + 30 * 3600, file_b));
        // Both are in their store: one waits for the table, the other for the first one's meter.
        EXPECT_TRUE(wait_until([&] { return waiting_for_locks(holder) >= 2; }, 60000));
        ASSERT_TRUE(holder.commit());
        EXPECT_EQ(first.wait(), 0) << first.err().toStdString();
        EXPECT_EQ(second.wait(), 0) << second.err().toStdString();
        EXPECT_TRUE(first.err().isEmpty()) << first.err().toStdString();
        EXPECT_TRUE(second.err().isEmpty()) << second.err().toStdString();
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("shared-lock"));

    std::set<QString> read;
    std::size_t both = 0;
    for (const QString &file : {file_a, file_b})
        for (const QStringList &line : csv_records(file)) {
            both += read.count(line.value(1));
            read.insert(line.value(1));
        }
    ASSERT_GE(read.size(), 28u);
    ASSERT_GE(both, 10u);  // the reads overlap
    QString error;
    auto store = history::Store::open(location, &error, history::Access::read);
    ASSERT_TRUE(store) << error.toStdString();
    const history::MeterKey meter{pump, QString(), 1, QString()};
    const auto records = store->records(meter, 0, day - 86400, day + 3 * 86400, &error);
    std::multiset<QString> stored;
    for (const history::Record &r : records)
        stored.insert(r.cells.value(0));
    EXPECT_EQ(stored, std::multiset<QString>(read.begin(), read.end()));
    EXPECT_TRUE(store->conflicts(meter, 0, day - 86400, day + 3 * 86400, &error).empty());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    qunsetenv("PGPASSWORD");
}

INSTANTIATE_TEST_SUITE_P(Isolation, SharedPostgres, ::testing::Values("default", "serializable"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace history_status_test
