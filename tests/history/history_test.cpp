// The archive history against ketran-sim, on SQLite and on a real PostgreSQL
// server (a throwaway cluster the test starts itself): the same test bodies
// for both. The window is started through the program's own start-up with
// --history; ketran-cli runs as a child process. What the store must hold is
// taken from what the simulator answered (the lines the window saved).
#include "history/store.h"
#include "history/writer.h"
#include "pages/archives/archives.h"
#include "history_label.h"
#include "pg_server.h"
#include "run_tool.h"
#include "sim_fixture.h"
#include "started_program.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>


namespace {

enum class Backend { sqlite, postgresql };

struct CliRun {
    int code = -1;
    QString out, err;
};

// fork and exec (run_tool.h), not QProcess: the test program has threads of
// its own by then, and under ThreadSanitizer QProcess's child dies of that.
CliRun run_cli(const QStringList &args)
{
    const ProgramRun p = run_program(QStringList{QString::fromStdString(build_program("ketran-cli"))} + args,
                                     QStringLiteral("/"));
    CliRun r;
    r.code = p.code;
    r.out = QString::fromUtf8(p.out);
    r.err = QString::fromUtf8(p.err);
    return r;
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class History : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::postgresql) {
            PgServer &pg = PgServer::shared();
            if (!pg.skip_reason().isEmpty())
                GTEST_SKIP() << pg.skip_reason().toStdString();
            ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
            // The password comes as libpq finds it, never in the URL.
            qputenv("PGPASSWORD", PgServer::password.toUtf8());
            location_ = pg.new_database();
            ASSERT_TRUE(pg.failure().isEmpty()) << pg.failure().toStdString();
        } else {
            location_ = dir_.filePath(QStringLiteral("history.sqlite"));
        }
    }
    void TearDown() override { qunsetenv("PGPASSWORD"); }

    std::unique_ptr<history::Store> open_store()
    {
        QString error;
        auto store = history::Store::open(location_, &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }

    QTemporaryDir dir_;
    QString location_;
};

Tab4 *archives_page(StartedProgram &program)
{
    program.window().notebook->setCurrentIndex(Tab4::page_index);
    return program.window().archives_tab;
}

// The time of the meter's last hourly record, as "Получить" shows it.
int64_t last_hourly(Tab4 *page)
{
    find_named<QPushButton>(page, QStringLiteral("read_perid_archivation_nofree"))->click();
    EXPECT_TRUE(
        wait_until([&] { return page->textvariable_time_last_write.get() != QStringLiteral("01/01/70 00:00:00"); }));
    return datetime_text_to_unix(page->textvariable_time_last_write.get()).value_or(0);
}

// Waits for the note of the history; the first read stored from a port asks
// for the meter's label, answered with `label` (or the label offered).
void wait_for_note(Tab4 *page, const QString &label = QString())
{
    auto *note = find_named<QLabel>(page, QStringLiteral("history_note"));
    EXPECT_TRUE(wait_until([&] { return (note && note->isVisible()) || history_label_dialog(); }, 15000));
    if (history_label_dialog())
        EXPECT_TRUE(answer_history_label(label));
    EXPECT_TRUE(wait_until([&] { return note && note->isVisible(); }, 15000));
}

// Reads the hourly archive from..to on the window and waits for the note of
// the history; returns the saved lines of the read.
std::vector<QStringList> read_hourly(Tab4 *page, int64_t from, int64_t to, const QString &label = QString())
{
    page->textvariable_date_from = unix_to_datetime_text(from);
    page->textvariable_date_to = unix_to_datetime_text(to);
    find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
    EXPECT_TRUE(wait_until(
        [&] { return find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->isEnabled(); }, 30000));
    wait_for_note(page, label);
    return page->data_archive02;
}

QString note_text(Tab4 *page)
{
    auto *note = find_named<QLabel>(page, QStringLiteral("history_note"));
    return note ? note->text() : QString();
}

std::set<QString> times_of(const std::vector<QStringList> &lines)
{
    std::set<QString> t;
    for (const QStringList &l : lines)
        t.insert(l.value(1));
    return t;
}

// Reading the same day twice and an overlapping range keeps each record
// once; a record the meter later answers differently is kept as a conflict
// beside the first version and the page names its line.
TEST_P(History, WindowReadsKeepEachRecordOnceAndShowConflicts)
{
    int64_t day = 0;
    std::set<QString> expected;
    std::vector<QStringList> first_read;
    QString meter_name, history;
    {
        SimProcess sim({"--freeze"});
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        meter_name = program.window().parametres_prog_tab->answer_parsed.trimmed();
        history = QStringLiteral("История «%1 @ 1»").arg(meter_name);
        Tab4 *page = archives_page(program);
        day = (last_hourly(page) / 86400 - 2) * 86400;

        first_read = read_hourly(page, day, day + 24 * 3600);
        ASSERT_GE(first_read.size(), 21u);
        expected = times_of(first_read);
        EXPECT_EQ(note_text(page), history + QStringLiteral(": новых записей %1, уже были 0").arg(expected.size()));

        const auto again = read_hourly(page, day, day + 24 * 3600);
        EXPECT_EQ(note_text(page), history + QStringLiteral(": новых записей 0, уже были %1").arg(expected.size()));

        // Noon to noon of the next day: half of it is there already.
        const auto overlap = read_hourly(page, day + 12 * 3600, day + 36 * 3600);
        std::size_t known = 0;
        for (const QString &t : times_of(overlap))
            known += expected.count(t);
        EXPECT_EQ(note_text(page),
                  history + QStringLiteral(": новых записей %1, уже были %2").arg(overlap.size() - known).arg(known));
        for (const QString &t : times_of(overlap))
            expected.insert(t);
    }
    auto store = open_store();
    ASSERT_TRUE(store);
    QString error;
    const auto meters = store->meters(&error);
    ASSERT_EQ(meters.size(), 1u) << error.toStdString();
    EXPECT_EQ(meters[0].name, meter_name);
    EXPECT_EQ(meters[0].label, meter_name + QStringLiteral(" @ 1"));
    EXPECT_EQ(meters[0].address, 1);
    const auto stored = store->records(meters[0], 0, day - 86400, day + 3 * 86400, &error);
    ASSERT_EQ(stored.size(), expected.size()) << error.toStdString();
    std::set<QString> stored_times;
    for (const auto &r : stored)
        stored_times.insert(r.cells.value(0));
    EXPECT_EQ(stored_times, expected);
    // The first read's lines are what the store holds (line number aside).
    for (const QStringList &line : first_read) {
        const int64_t t = *datetime_text_to_unix(line.value(1));
        const auto one = store->records(meters[0], 0, t, t, &error);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].cells, line.mid(1));
    }
    // A day's totals are the sums of the hourly volumes the window showed.
    double plus = 0;
    for (const QStringList &line : first_read)
        plus += line.value(4).toDouble();
    const auto totals =
        store->totals(meters[0], 0, 1, QDateTime::fromSecsSinceEpoch(day, Qt::UTC),
                      QDateTime::fromSecsSinceEpoch(day + 86400, Qt::UTC), history::Period::day, &error);
    ASSERT_EQ(totals.size(), 1u) << error.toStdString();
    EXPECT_EQ(totals[0].records, int(first_read.size()));
    EXPECT_DOUBLE_EQ(totals[0].volume_plus, plus);
    store.reset();

    // The meter now answers the sixth record of the day with another volume. It
    // is on another port now (a new simulator): the engineer names it as before.
    const QStringList changed = first_read.at(5);
    const int64_t changed_time = *datetime_text_to_unix(changed.value(1));
    {
        SimProcess sim({"--freeze", "--alter-record", "0:" + std::to_string(changed_time)});
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        for (int pass = 0; pass < 2; ++pass) {
            const auto lines = read_hourly(page, day, day + 24 * 3600, meter_name + QStringLiteral(" @ 1"));
            EXPECT_EQ(note_text(page), history + QStringLiteral(": новых записей 0, уже были %1. Расхождение с историей: "
                                                      "записи № %2 прочитаны иначе, чем сохранены ранее "
                                                      "(сохранены обе версии)")
                                           .arg(lines.size() - 1)
                                           .arg(changed.value(0)));
        }
        save_screenshot(&program.window(), QStringLiteral("history-conflict"));
    }
    store = open_store();
    ASSERT_TRUE(store);
    const auto kept = store->records(meters[0], 0, changed_time, changed_time, &error);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].cells, changed.mid(1));  // the first version stays
    const auto conflicts = store->conflicts(meters[0], 0, day, day + 86400, &error);
    ASSERT_EQ(conflicts.size(), 1u) << error.toStdString();  // read twice, kept once
    EXPECT_EQ(conflicts[0].stored.key, changed_time);
    EXPECT_EQ(conflicts[0].cells.mid(0, 3), changed.mid(1, 3));
    EXPECT_NE(conflicts[0].cells.value(3), changed.value(4));  // channel 1 forward volume
    EXPECT_NEAR(conflicts[0].cells.value(3).toDouble(), changed.value(4).toDouble() + 1.0, 1e-3);
    EXPECT_EQ(store->records(meters[0], 0, day - 86400, day + 3 * 86400, &error).size(), expected.size());
}

// ketran-cli archive --history stores what it reads, and history export
// writes the bytes the window's "Сохранить архив" writes for the same range.
TEST_P(History, CliStoresAndExportsTheWindowsFile)
{
    SimProcess sim({"--freeze"});
    const QString window_file = dir_.filePath(QStringLiteral("window.csv"));
    int64_t day = 0;
    std::vector<QStringList> window_lines;
    {
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        day = (last_hourly(page) / 86400 - 3) * 86400;
        window_lines = read_hourly(page, day, day + 24 * 3600);
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString link = QString::fromStdString(sim.link());
    // The next day through ketran-cli, overlapping the window's day by six hours.
    const CliRun read =
        run_cli({QStringLiteral("--port"), link, QStringLiteral("--history"), location_, QStringLiteral("archive"),
                 QStringLiteral("hourly"), QStringLiteral("--from"), unix_to_datetime_text(day + 18 * 3600),
                 QStringLiteral("--to"), unix_to_datetime_text(day + 47 * 3600), QStringLiteral("--out"),
                 dir_.filePath(QStringLiteral("cli.csv")), QStringLiteral("--history")});
    ASSERT_EQ(read.code, 0) << read.err.toStdString();
    EXPECT_TRUE(read.err.isEmpty()) << read.err.toStdString();

    const QString exported = dir_.filePath(QStringLiteral("export.csv"));
    const CliRun ex =
        run_cli({QStringLiteral("--history"), location_, QStringLiteral("history"), QStringLiteral("export"),
                 QStringLiteral("hourly"), QStringLiteral("--from"), unix_to_datetime_text(day), QStringLiteral("--to"),
                 unix_to_datetime_text(day + 24 * 3600), QStringLiteral("--out"), exported});
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    const QByteArray window_bytes = file_bytes(window_file);
    EXPECT_GE(window_bytes.count("\r\n"), 22);
    EXPECT_EQ(file_bytes(exported), window_bytes);

    // Each record once: the window's day and the CLI's 30 hours, 6 shared.
    auto store = open_store();
    ASSERT_TRUE(store);
    QString error;
    const auto meters = store->meters(&error);
    ASSERT_EQ(meters.size(), 1u);
    std::set<QString> expected = times_of(window_lines);
    const QStringList cli_lines = QString::fromUtf8(file_bytes(dir_.filePath(QStringLiteral("cli.csv"))))
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                      .mid(1);
    ASSERT_GE(cli_lines.size(), 25);
    for (const QString &l : cli_lines)
        expected.insert(l.split(QLatin1Char(';')).value(1));
    EXPECT_EQ(store->records(meters[0], 0, day - 86400, day + 3 * 86400, &error).size(), expected.size());
}

// The logs are kept by entry number: the failure log read by the window and
// exported from the history gives the same file.
TEST_P(History, LogExportIsTheWindowsFile)
{
    SimProcess sim({"--freeze"});
    const QString window_file = dir_.filePath(QStringLiteral("failures.csv"));
    {
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location_});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        find_named<QTabWidget>(page, QStringLiteral("notebook_archive"))->setCurrentIndex(archives::failures);
        page->textvariable_first_entry = QStringLiteral("5");
        page->textvariable_amount_archive_reject = QStringLiteral("40");
        find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
        ASSERT_TRUE(wait_until(
            [&] { return find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->isEnabled(); },
            30000));
        wait_for_note(page);
        EXPECT_TRUE(note_text(page).contains(QStringLiteral("»: новых записей %1,").arg(page->data_archive13.size())))
            << note_text(page).toStdString();
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString exported = dir_.filePath(QStringLiteral("export.csv"));
    const CliRun ex = run_cli({QStringLiteral("--history"), location_, QStringLiteral("--address"), QStringLiteral("1"),
                               QStringLiteral("history"), QStringLiteral("export"), QStringLiteral("failures"),
                               QStringLiteral("--first"), QStringLiteral("5"), QStringLiteral("--count"),
                               QStringLiteral("40"), QStringLiteral("--out"), exported});
    ASSERT_EQ(ex.code, 0) << ex.err.toStdString();
    const QByteArray window_bytes = file_bytes(window_file);
    EXPECT_GE(window_bytes.count("\r\n"), 5);
    EXPECT_EQ(file_bytes(exported), window_bytes);
}

// A store's location as messages show it never holds the password; a wrong
// password is refused without showing it; a newer schema is refused.
TEST_P(History, OpeningChecksPasswordAndSchema)
{
    if (GetParam() == Backend::postgresql) {
        PgServer &pg = PgServer::shared();
        const QString name = location_.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
        const QString with_password = pg.url(name, QStringLiteral("wrong-pw-123"));
        EXPECT_FALSE(history::Store::display_location(with_password).contains(QStringLiteral("wrong-pw-123")));
        qunsetenv("PGPASSWORD");
        QString error;
        EXPECT_FALSE(history::Store::open(with_password, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(error.contains(QStringLiteral("wrong-pw-123"))) << error.toStdString();
        EXPECT_TRUE(history::Store::open(pg.url(name, PgServer::password), &error)) << error.toStdString();
        qputenv("PGPASSWORD", PgServer::password.toUtf8());
    }
    {
        auto store = open_store();
        ASSERT_TRUE(store);
    }
    // A program of a later version moved the schema on: this one refuses it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == Backend::postgresql ? QStringLiteral("QPSQL")
                                                                                      : QStringLiteral("QSQLITE"),
                                                    QStringLiteral("schema-bump"));
        if (GetParam() == Backend::postgresql) {
            const QString name = location_.section(QLatin1Char('/'), 3).section(QLatin1Char('?'), 0, 0);
            db.setHostName(location_.section(QStringLiteral("host="), 1));
            db.setPort(location_.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toInt());
            db.setUserName(QStringLiteral("ketran"));
            db.setPassword(PgServer::password);
            db.setDatabaseName(name);
        } else {
            db.setDatabaseName(location_);
        }
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (99)")));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("schema-bump"));
    QString error;
    EXPECT_FALSE(history::Store::open(location_, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("более новой версией"))) << error.toStdString();
}

// A history that cannot be written costs nothing else: the table, the
// window's save and ketran-cli's file are there, and one line says so.
TEST(HistoryFailure, ReadAndFileSurviveAStoreThatCannotBeWritten)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString location = blocker + QStringLiteral("/history.sqlite");
    SimProcess sim({"--freeze"});
    const QString window_file = dir.filePath(QStringLiteral("window.csv"));
    int64_t day = 0;
    {
        StartedProgram program(sim, {QStringLiteral("--connect"), QStringLiteral("--history"), location});
        ASSERT_TRUE(program.wait_connected());
        Tab4 *page = archives_page(program);
        day = (last_hourly(page) / 86400 - 2) * 86400;
        const auto lines = read_hourly(page, day, day + 24 * 3600);
        EXPECT_GE(lines.size(), 21u);
        const QString note = note_text(page);
        EXPECT_TRUE(note.startsWith(QStringLiteral("История не сохранена: "))) << note.toStdString();
        EXPECT_FALSE(note.contains(QLatin1Char('\n')));
        save_screenshot(&program.window(), QStringLiteral("history-failed"));
        EXPECT_EQ(find_named<QLabel>(page, QStringLiteral("textvariable_progress"))->text(),
                  QStringLiteral("Чтение завершено"));
        page->choose_file = [window_file] { return window_file; };
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, QStringLiteral("write_data_to_file"))->click();
        ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Архив сохранен")});
    }
    const QString cli_file = dir.filePath(QStringLiteral("cli.csv"));
    const CliRun read =
        run_cli({QStringLiteral("--port"), QString::fromStdString(sim.link()), QStringLiteral("--history"), location,
                 QStringLiteral("archive"), QStringLiteral("hourly"), QStringLiteral("--from"),
                 unix_to_datetime_text(day), QStringLiteral("--to"), unix_to_datetime_text(day + 24 * 3600),
                 QStringLiteral("--out"), cli_file});
    // A history named before the command is where archive stores, without --history after it.
    EXPECT_EQ(read.code, 5);
    EXPECT_EQ(read.err.count(QLatin1Char('\n')), 1) << read.err.toStdString();
    EXPECT_TRUE(read.err.startsWith(QStringLiteral("История не сохранена"))) << read.err.toStdString();
    EXPECT_EQ(file_bytes(cli_file), file_bytes(window_file));
}

INSTANTIATE_TEST_SUITE_P(Backends, History, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const ::testing::TestParamInfo<Backend> &i) {
                             return i.param == Backend::sqlite ? std::string("SQLite") : std::string("PostgreSQL");
                         });

}  // namespace
